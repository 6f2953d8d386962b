#!/usr/bin/env bash
# PipeWire's own ALSA plugin (Debian's pipewire-alsa) unpacked into DEST,
# for the tests and benchmarks that play through it. The package conflicts
# with pulseaudio, which the sound-server test needs installed, so it is
# downloaded (apt-get download, no root needed) and unpacked (dpkg-deb -R:
# its files, and its control data under DEBIAN/) rather than installed. The
# plugin links the installed libpipewire, so only the package of that same
# version is taken; when the archive no longer has it, nothing is unpacked.
#
# Prints the directory that holds libasound_module_pcm_pipewire.so and
# libasound_module_ctl_pipewire.so and ends with status 0; says why on
# standard error and ends with status 1 when it cannot. Safe to run again and
# from several processes at once: an unpack whose control data names the
# wanted version is reused; otherwise one process at a time (a lock on DEST)
# removes what is filed under that version and puts a new unpack in place,
# complete (renamed into place).
#   tests/e2e/fetch_pipewire_alsa.sh DEST
set -euo pipefail
dest=${1:?usage: fetch_pipewire_alsa.sh DEST}
plugin=libasound_module_pcm_pipewire.so

# The directory under an unpacked tree that holds the plugin, or nothing.
plugin_dir() {
  local found
  found=$(find "$1" -name "$plugin" -print -quit 2>/dev/null || true)
  [[ -n $found ]] && dirname "$found"
}

# The version an unpacked tree's control data names, or nothing.
unpacked_version() {
  sed -n 's/^Version: //p' "$1/DEBIAN/control" 2>/dev/null || true
}

# The plugin's directory when the tree is an unpack of the wanted version.
usable_plugin_dir() {
  [[ $(unpacked_version "$1") == "$wanted" ]] && plugin_dir "$1"
}

wanted=$(dpkg-query -W -f='${Version}' libpipewire-0.3-0 2>/dev/null || true)
if [[ -z $wanted ]]; then
  echo "fetch_pipewire_alsa: libpipewire-0.3-0 is not installed (scripts/bootstrap installs pipewire)" >&2
  exit 1
fi
unpack=$dest/$wanted
if dir=$(usable_plugin_dir "$unpack"); then
  echo "$dir"
  exit 0
fi

mkdir -p "$dest"
exec {lock}<"$dest"
flock "$lock"
# Another process may have put it in place while this one waited.
if dir=$(usable_plugin_dir "$unpack"); then
  echo "$dir"
  exit 0
fi
# Whatever else is filed under the wanted version (another version's plugin,
# or an unpack without control data) would only be found again.
rm -rf "$unpack"

work=$(mktemp -d "$dest/.fetch-XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt's download helper runs as its own user and must reach the directory.
chmod 755 "$work"
if ! (cd "$work" && apt-get download -q "pipewire-alsa=$wanted") >"$work/download.log" 2>&1; then
  echo "fetch_pipewire_alsa: pipewire-alsa $wanted (the installed libpipewire's version) cannot be downloaded:" >&2
  cat "$work/download.log" >&2
  exit 1
fi
deb=$(find "$work" -maxdepth 1 -name 'pipewire-alsa_*.deb' -print -quit)
if ! dpkg-deb -R "$deb" "$work/tree"; then
  echo "fetch_pipewire_alsa: dpkg-deb -R $deb failed" >&2
  exit 1
fi
version=$(unpacked_version "$work/tree")
if [[ $version != "$wanted" ]]; then
  echo "fetch_pipewire_alsa: $deb is pipewire-alsa ${version:-of no version}, not $wanted" >&2
  exit 1
fi
if ! plugin_dir "$work/tree" >/dev/null; then
  echo "fetch_pipewire_alsa: $deb holds no $plugin" >&2
  exit 1
fi
mv -T "$work/tree" "$unpack"
plugin_dir "$unpack"
