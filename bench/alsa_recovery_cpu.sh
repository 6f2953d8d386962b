#!/usr/bin/env bash
# The output worker's CPU time on a device that fails under an open stream
# (bench/alsa_recovery_cpu.cpp, on the test fixtures' lvfault device).
#   bench/alsa_recovery_cpu.sh [window_seconds] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
window=${1:-5}
runs=${2:-3}

build=build-bench-alsa
# The fixtures (and so lvfault) come with the test build.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMIVANE_BUILD_TESTS=ON -DLUMIVANE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target alsa_recovery_cpu >/dev/null
for _ in $(seq "$runs"); do
  "$build/bench/alsa_recovery_cpu" "$window"
done
