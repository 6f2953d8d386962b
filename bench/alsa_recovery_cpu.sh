#!/usr/bin/env bash
# The output worker's CPU time on a device that fails under an open stream
# (bench/alsa_recovery_cpu.cpp, on the test fixtures' lvfault device).
#   bench/alsa_recovery_cpu.sh [window_seconds] [runs]
# Reports only: a build that fails or a run that fails prints a message and
# the script still ends with status 0.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
window=${1:-5}
runs=${2:-3}

# The fixtures (and so lvfault) come with the test build.
source bench/test_build.sh
build_bench_target alsa_recovery_cpu || exit 0
for _ in $(seq "$runs"); do
  "$bench_build/bench/alsa_recovery_cpu" "$window" || echo "alsa_recovery_cpu: run failed (status $?)"
done
exit 0
