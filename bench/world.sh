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

# world_start_xvfb WORK: an Xvfb of 1280x1024 without a window manager;
# sets xvfb_pid and display. Xvfb writes its display number to fd 3 once it
# accepts clients.
world_start_xvfb() {
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$1/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do grep -q . "$1/display" && break; sleep 0.1; done
  display=":$(tr -d '\n' <"$1/display")"
  [[ $display != ":" ]] || { echo "$(basename "$0"): Xvfb did not start" >&2; exit 1; }
}

# world_start_bus WORK: a session bus of its own; sets bus_pid and bus_address.
world_start_bus() {
  dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$1/bus"
  bus_address=$(sed -n 1p "$1/bus")
  bus_pid=$(sed -n 2p "$1/bus")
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
