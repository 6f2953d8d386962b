# Sourced by the whole-program bench scripts: the pieces of the private world
# they run the program in. Each function ends the script with a message when
# its piece cannot be made.

# world_sink_asoundrc HOME SINK: HOME/.asoundrc makes ALSA's "default" the
# test sink SINK (lvsink, which takes samples at a sound card's pace).
world_sink_asoundrc() {
  cat >"$1/.asoundrc" <<ASOUNDRC
pcm_type.lvsink {
  lib "$2"
}
pcm.!default {
  type lvsink
  channels 2
  rate 48000
}
ASOUNDRC
}

# world_fail MESSAGE LOG: ends the script with MESSAGE and the piece's log,
# status 0: benches report, they never fail a build.
world_fail() {
  echo "$(basename "$0" .sh): $1"
  [[ -f $2 ]] && cat "$2"
  exit 0
}

# world_start_xvfb WORK: an Xvfb of 1280x1024 without a window manager;
# sets xvfb_pid and display. Xvfb writes its display number (to a file)
# once it accepts clients.
world_start_xvfb() {
  Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 1280x1024x24 >"$1/display" 2>"$1/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 300); do [[ -s "$1/display" ]] && break; sleep 0.02; done
  [[ -s "$1/display" ]] || world_fail "Xvfb did not start:" "$1/xvfb.log"
  display=":$(head -n1 "$1/display")"
}

# world_start_bus WORK: a session bus of its own; sets bus_pid and
# bus_address.
world_start_bus() {
  dbus-daemon --session --nofork --nopidfile --print-address=1 >"$1/bus" 2>"$1/bus.log" &
  bus_pid=$!
  for _ in $(seq 300); do [[ -s "$1/bus" ]] && break; sleep 0.02; done
  [[ -s "$1/bus" ]] || world_fail "dbus-daemon did not start:" "$1/bus.log"
  bus_address=$(head -n1 "$1/bus")
}

# world_pass_gate_and_tour DATABASE VERSION: the safety notice accepted for
# VERSION and the tour done, as the page stores them, in a database the
# program has created.
world_pass_gate_and_tour() {
  sqlite3 "$1" \
    "INSERT INTO user_prefs (key, value) VALUES
       ('safety_warning_accepted', 'true'), ('safety_ack_version', '$2'), ('onboarding_completed', 'true')
       ON CONFLICT(key) DO UPDATE SET value = excluded.value;"
}

# The report-only scripts (shell_startup.sh, first_frames.sh) measure, print
# and exit 0 whatever they saw: a piece of their world that cannot be made
# ends the script with a message and status 0, so no build ever fails on
# them. Their messages start with the script's name without ".sh".

# world_report_args DEFAULT_RUNS [PROGRAM] [RUNS]: sets program (PROGRAM, or
# build/lumivane, or build/src/main/lumivane under the script's $root) and
# runs (RUNS, or DEFAULT_RUNS); ends the script when there is no program or
# Xvfb, dbus-daemon or python3 is missing.
world_report_args() {
  local name candidate tool default_runs=$1
  name=$(basename "$0" .sh)
  program=${2:-}
  if [[ -z "$program" ]]; then
    for candidate in "$root/build/lumivane" "$root/build/src/main/lumivane"; do
      [[ -x "$candidate" ]] && program=$candidate && break
    done
  fi
  runs=${3:-$default_runs}
  if [[ -z "$program" || ! -x "$program" ]]; then
    echo "$name: no program to measure (give its path; build it first)"
    exit 0
  fi
  for tool in Xvfb dbus-daemon python3; do
    if ! command -v "$tool" >/dev/null; then
      echo "$name: $tool is missing (scripts/bootstrap installs it)"
      exit 0
    fi
  done
}

# world_report_cleanup: stops the bus and the X server and removes work.
world_report_cleanup() {
  [[ -n "$bus_pid" ]] && kill "$bus_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}

# world_report_start: sets work (a temporary directory, removed on exit with
# the X server and the bus) and exports a world of its own: DISPLAY, an Xvfb
# of 1280x1024; DBUS_SESSION_BUS_ADDRESS, a session bus; HOME, a temporary
# home whose .asoundrc makes "default" alsa-lib's null device; XDG_DATA_HOME,
# a temporary data home. The other XDG homes and ALSA_CONFIG_PATH are unset.
world_report_start() {
  work=$(mktemp -d)
  xvfb_pid=""
  bus_pid=""
  trap world_report_cleanup EXIT

  world_start_xvfb "$work"
  world_start_bus "$work"
  export DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus_address

  mkdir -p "$work/home" "$work/data"
  printf 'pcm.!default {\n  type null\n}\n' >"$work/home/.asoundrc"
  export HOME="$work/home" XDG_DATA_HOME="$work/data"
  unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME ALSA_CONFIG_PATH
}
