#!/usr/bin/env bash
# The whole program against the smallest GTK 3 + WebKitGTK 4.1 program that
# shows the same built page (bench/window_baseline.cpp), side by side in one
# run: first paint, round trip page -> process -> page, PSS of every process
# 10 s after the first paint and after the endurance time, CPU over a minute.
# Prints medians, ratios and the goals; fails on no figure.
#
#   bench/window_vs_baseline.sh [build-dir]        (default: build)
#
# Knobs (environment): LUMIVANE_BENCH_ROUNDS first-paint rounds (5),
# LUMIVANE_BENCH_RTT_ROUNDS round-trip rounds (5), LUMIVANE_BENCH_BATCHES and
# LUMIVANE_BENCH_PER_BATCH (200 batches of 100 calls), LUMIVANE_BENCH_ENDURANCE_SECONDS
# (600), LUMIVANE_BENCH_CPU_SECONDS (60), LUMIVANE_BENCH_STEPS (a subset of
# "paint,rtt,endurance"), LUMIVANE_BENCH_PROGRAM another build of the program
# (a copy kept from before a change), LUMIVANE_BENCH_DIST the built page the
# bare window shows (a copy of that build's page), LUMIVANE_BENCH_SNAPSHOTS=DIR keeps each
# first-paint frame as a PPM image, LUMIVANE_BENCH_KEEP=1 keeps the work
# folder (logs).
#
# The world is private: an Xvfb of 1280x1024 without a window manager, a
# session bus, a temporary HOME whose ALSA "default" is the test sink
# (lvsink, which takes samples at a sound card's pace), and a data home per
# subject. The program's database has the safety notice accepted for this
# version and the tour done, so start-up plays the Ambient tone and the page
# goes straight to the main view, whose poll then runs detection.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source "$root/bench/world.sh"
build=${1:-build}

[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumivane window_baseline lumivane_alsa_sink >/dev/null
program=${LUMIVANE_BENCH_PROGRAM:-$root/$build/lumivane}
baseline=$root/$build/bench/window_baseline
dist=${LUMIVANE_BENCH_DIST:-$(sed -n 's/^LUMIVANE_UI_DIST:[A-Z]*=//p' "$build/CMakeCache.txt")}
[[ -f $dist/index.html ]] || { echo "window_vs_baseline: no built page in '$dist'" >&2; exit 1; }
sink=$(find "$root/$build/tests/fixtures" -name 'libasound_module_pcm_lvsink.so' -print -quit)
[[ -n $sink ]] || { echo "window_vs_baseline: the lvsink plugin was not built in $build" >&2; exit 1; }
for tool in Xvfb dbus-daemon python3 sqlite3 xev xdotool WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "window_vs_baseline: $tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done
version=$(sed -n 's/^project(lumivane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

work=$(mktemp -d)
xvfb_pid= bus_pid=
cleanup() {
  for pid in $bus_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ -n ${LUMIVANE_BENCH_KEEP:-} ]] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/program-data" "$work/baseline-data" "$work/trivial"
# The floor under the floor: the bare window showing only the page's surface.
printf '<!doctype html><html><head><style>html, body { margin: 0; height: 100%%; background: #0f1117; }</style></head><body></body></html>\n' >"$work/trivial/index.html"
world_sink_asoundrc "$work/home" "$sink"
world_start_xvfb "$work"
world_start_bus "$work"

export HOME=$work/home DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus_address
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME ALSA_CONFIG_PATH

# A first run creates the program's database; the notice is then accepted in
# it and the tour marked done, as the page would store them.
XDG_DATA_HOME=$work/program-data "$program" >"$work/first.log" 2>&1 &
first=$!
for _ in $(seq 600); do grep -q 'started successfully' "$work/first.log" && break; sleep 0.05; done
kill "$first" && wait "$first" 2>/dev/null || true
world_pass_gate_and_tour "$work/program-data/com.orrinfieldatelier.lumivane/lumivane.db" "$version"

python3 "$root/bench/window_vs_baseline.py" "$program" "$baseline" "$dist" "$work"
