#!/usr/bin/env bash
# The whole program for one minute with the tone playing and the main view
# shown (its 3-second detection poll and 30-second session tick running):
# start-up time to the mapped window, then, one minute after start-up has
# finished, the resident memory (RSS and PSS) of the program and of each of
# its child processes (the web view's processes), the CPU time (user +
# system) each spent during that minute, and the program's own threads by CPU.
#
# The program runs in a world of its own: an Xvfb started here, a session
# bus of its own, a temporary data home whose database has the safety notice
# accepted for this version and the tour done (so start-up starts the Ambient
# tone and the page goes straight to the main view), and an ALSA "default" that
# is the test sink (lvsink), which takes samples at the pace of a sound card.
#
# Usage: bench/program_minute.sh [build-dir]   (default: build)
# LUMIVANE_BENCH_WINDOW sets the window's state during the minute:
#   focused  the program's window has the input focus (the default);
#   behind   another window (the user's work) has the focus, the program's
#            window stays mapped beside it;
#   hidden   the window is unmapped, as when it is closed to the tray.
# LUMIVANE_BENCH_PROGRAM runs another build of the program (a copy kept from
# before a change) in the same world.
# Figures are printed; nothing here fails on a number.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source "$root/bench/world.sh"
build=${1:-build}
minute=${LUMIVANE_BENCH_SECONDS:-60}

[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumivane lumivane_alsa_sink >/dev/null
program=${LUMIVANE_BENCH_PROGRAM:-$root/$build/lumivane}
version=$(sed -n 's/^project(lumivane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
sink=$(find "$root/$build/tests/fixtures" -name 'libasound_module_pcm_lvsink.so' -print -quit)
[[ -n $sink ]] || { echo "program_minute: the lvsink plugin was not built in $build" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid= bus_pid= program_pid= work_pid=
window_state=${LUMIVANE_BENCH_WINDOW:-focused}
cleanup() {
  for pid in $program_pid $work_pid $bus_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ -n ${LUMIVANE_BENCH_KEEP:-} ]] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/data"
world_sink_asoundrc "$work/home" "$sink"
world_start_xvfb "$work"
world_start_bus "$work"

run_env=(env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u ALSA_CONFIG_PATH
  HOME="$work/home" XDG_DATA_HOME="$work/data" DISPLAY="$display"
  DBUS_SESSION_BUS_ADDRESS="$bus_address")
started_line='started successfully'

# start_program LOG: starts the program with its output in LOG.
start_program() {
  "${run_env[@]}" "$program" >"$1" 2>&1 &
  program_pid=$!
}
wait_for_line() {  # wait_for_line LOG TEXT
  for _ in $(seq 1200); do
    grep -q "$2" "$1" && return 0
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "program_minute: no '$2' line; output:" >&2
  cat "$1" >&2
  exit 1
}
stop_program() {
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=
}

# A first run creates the database; the notice is then accepted in it and the
# tour marked done, as the page would store them.
start_program "$work/first.log"
wait_for_line "$work/first.log" "$started_line"
stop_program
world_pass_gate_and_tour "$work/data/com.orrinfieldatelier.lumivane/lumivane.db" "$version"

t0=$EPOCHREALTIME
start_program "$work/run.log"
window_ms=
for _ in $(seq 1200); do
  if DISPLAY=$display xdotool search --onlyvisible --name '^LumiVane$' >/dev/null 2>&1; then
    window_ms=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
    break
  fi
  sleep 0.02
done
wait_for_line "$work/run.log" "$started_line"
grep -q 'engine auto-start attempted' "$work/run.log" ||
  { echo "program_minute: the tone did not start" >&2; cat "$work/run.log" >&2; exit 1; }

lumivane_window=$(DISPLAY=$display xdotool search --onlyvisible --name '^LumiVane$' | head -n 1)
case $window_state in
  focused) DISPLAY=$display xdotool windowfocus --sync "$lumivane_window" ;;
  behind)
    DISPLAY=$display xev -geometry 900x700+0+0 -name work >/dev/null 2>&1 &
    work_pid=$!
    for _ in $(seq 200); do
      work_window=$(DISPLAY=$display xdotool search --onlyvisible --name '^work$' 2>/dev/null | head -n 1) && [[ -n $work_window ]] && break
      sleep 0.05
    done
    DISPLAY=$display xdotool windowfocus --sync "$work_window" ;;
  hidden) DISPLAY=$display xdotool windowunmap --sync "$lumivane_window" ;;
  *) echo "program_minute: LUMIVANE_BENCH_WINDOW is focused, behind or hidden" >&2; exit 1 ;;
esac
sleep 3  # the page settles in its new state

# The program and every process below it.
tree() {
  local pids=("$1") i=0
  while ((i < ${#pids[@]})); do
    local children
    children=$(cat /proc/"${pids[i]}"/task/*/children 2>/dev/null || true)
    for child in $children; do pids+=("$child"); done
    i=$((i + 1))
  done
  echo "${pids[@]}"
}
ticks() { awk '{ print $14 + $15 }' /proc/"$1"/stat 2>/dev/null || echo 0; }  # utime + stime

declare -A cpu_before thread_before
for pid in $(tree "$program_pid"); do
  cpu_before[$pid]=$(ticks "$pid")
  for task in /proc/"$pid"/task/*; do thread_before[$pid/${task##*/}]=$(ticks "$pid/task/${task##*/}"); done
done
diag="$work/data/com.orrinfieldatelier.lumivane/lumivane-diag.log"
detections() { grep -c 'update_beat_for_context' "$diag" 2>/dev/null || echo 0; }
detections_before=$(detections)
sleep "$minute"
detections_after=$(detections)

hz=$(getconf CLK_TCK)
printf 'start-up to mapped window: %s ms\n' "${window_ms:-not seen}"
printf 'after %s s with the tone playing, window %s: %s detection ticks of the main view\n' "$minute" "$window_state" "$((detections_after - detections_before))"
printf '%-8s %-22s %10s %10s %12s\n' pid process rss_kib pss_kib cpu_ms
total_rss=0 total_pss=0 total_cpu=0
for pid in $(tree "$program_pid"); do
  name=$(cat /proc/"$pid"/comm 2>/dev/null || echo gone)
  rss=$(awk '/^VmRSS:/ { print $2 }' /proc/"$pid"/status 2>/dev/null || echo 0)
  pss=$(awk '/^Pss:/ { print $2 }' /proc/"$pid"/smaps_rollup 2>/dev/null || echo 0)
  cpu=$(( ($(ticks "$pid") - ${cpu_before[$pid]:-0}) * 1000 / hz ))
  printf '%-8s %-22s %10s %10s %12s\n' "$pid" "$name" "${rss:-0}" "${pss:-0}" "$cpu"
  total_rss=$((total_rss + ${rss:-0})) total_pss=$((total_pss + ${pss:-0})) total_cpu=$((total_cpu + cpu))
done
printf '%-31s %10s %10s %12s\n' 'all' "$total_rss" "$total_pss" "$total_cpu"
awk -v cpu="$total_cpu" -v s="$minute" 'BEGIN { printf "CPU share over the minute: %.2f %% of one core\n", cpu / (s * 10) }'
echo "threads by CPU over the minute (those that used any):"
for pid in $(tree "$program_pid"); do
  for task in /proc/"$pid"/task/*; do
    tid=${task##*/}
    cpu=$(( ($(ticks "$pid/task/$tid") - ${thread_before[$pid/$tid]:-0}) * 1000 / hz ))
    if ((cpu > 0)); then
      printf '  %-16s %-18s %8s ms\n' "$(cat /proc/"$pid"/comm 2>/dev/null)" "$(cat "$task/comm" 2>/dev/null)" "$cpu"
    fi
  done
done | sort -k3 -n -r
echo "largest mappings by PSS (KiB), per process:"
for pid in $(tree "$program_pid"); do
  echo "  $(cat /proc/"$pid"/comm 2>/dev/null):"
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6 ? $6 : "[anon]") }
       /^Pss:/ { pss[name] += $2 }
       END { for (n in pss) printf "    %8d  %s\n", pss[n], n }' /proc/"$pid"/smaps 2>/dev/null | sort -n -r | head -n 8
done
