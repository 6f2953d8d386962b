#!/usr/bin/env bash
# PipeWire's own ALSA plugin (Debian's pipewire-alsa) unpacked into DEST,
# for the tests and benchmarks that play through it. The package conflicts
# with pulseaudio, which the sound-server test needs installed, so it is
# downloaded (apt-get download, no root needed) and unpacked (dpkg-deb -x)
# rather than installed. The version matches the installed libpipewire, which
# the plugin links; when the archive no longer has that version, its current
# one is taken.
#
# Prints the directory that holds libasound_module_pcm_pipewire.so and
# libasound_module_ctl_pipewire.so and ends with status 0; says why on
# standard error and ends with status 1 when it cannot. Safe to run again and
# from several processes at once: an unpacked version is reused, and a new one
# appears in DEST only complete (renamed into place).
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

wanted=$(dpkg-query -W -f='${Version}' libpipewire-0.3-0 2>/dev/null || true)
if [[ -z $wanted ]]; then
  echo "fetch_pipewire_alsa: libpipewire-0.3-0 is not installed (scripts/bootstrap installs pipewire)" >&2
  exit 1
fi
if dir=$(plugin_dir "$dest/$wanted"); then
  echo "$dir"
  exit 0
fi

mkdir -p "$dest"
work=$(mktemp -d "$dest/.fetch-XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt's download helper runs as its own user and must reach the directory.
chmod 755 "$work"
if ! (cd "$work" && { apt-get download -q "pipewire-alsa=$wanted" || apt-get download -q pipewire-alsa; }) \
  >"$work/download.log" 2>&1; then
  echo "fetch_pipewire_alsa: apt-get download pipewire-alsa failed:" >&2
  cat "$work/download.log" >&2
  exit 1
fi
deb=$(find "$work" -maxdepth 1 -name 'pipewire-alsa_*.deb' -print -quit)
version=$(dpkg-deb -f "$deb" Version)
if ! dpkg-deb -x "$deb" "$work/tree"; then
  echo "fetch_pipewire_alsa: dpkg-deb -x $deb failed" >&2
  exit 1
fi
if ! plugin_dir "$work/tree" >/dev/null; then
  echo "fetch_pipewire_alsa: $deb holds no $plugin" >&2
  exit 1
fi
# Filed under the version asked for, so the next run finds it at once; a
# process that got there first has put the same files in place.
mv -T "$work/tree" "$dest/$wanted" 2>/dev/null || true
if dir=$(plugin_dir "$dest/$wanted"); then
  [[ $version == "$wanted" ]] || echo "fetch_pipewire_alsa: took $version for libpipewire $wanted" >&2
  echo "$dir"
  exit 0
fi
echo "fetch_pipewire_alsa: $dest/$wanted holds no $plugin" >&2
exit 1
