#!/usr/bin/env bash
# The output thread's CPU through PipeWire's own ALSA plugin and through the
# pulse plugin, side by side in one run, playing and paused
# (bench/pipewire_cpu.cpp: a private PipeWire with a null sink, the command
# harness playing the Coding tone). PipeWire's plugin (Debian's
# pipewire-alsa) is downloaded and unpacked into the build tree on first use.
#   bench/pipewire_cpu.sh [window_seconds] [runs]   (default 5 s, 3 runs)
# Reports only: a build that fails or a run that fails prints a message and
# the script still ends with status 0.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
window=${1:-5}
runs=${2:-3}

# The test build's fixtures (the private PipeWire) and harness.
source bench/test_build.sh
build_bench_target pipewire_cpu || exit 0
"$bench_build/bench/pipewire_cpu" "$window" "$runs" || echo "pipewire_cpu: the run failed (status $?)"
exit 0
