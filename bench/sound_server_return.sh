#!/usr/bin/env bash
# Report only: how long the program takes to play again once its sound
# server is back, and the program's CPU time while the server is away. Runs
# the whole-program sound-server test (tests/e2e/sound_server_test.cpp: a
# private PulseAudio stopped and started again under the running program)
# RUNS times and prints each run's two figures and their medians. A failed
# run is reported and left out; the script itself never fails a run.
#   bench/sound_server_return.sh [build-dir] [runs]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}

if ! cmake --build "$build" -j3 --target lumivane e2e_sound_server_tests >/dev/null; then
  echo "sound_server_return: the build in $build failed; nothing measured"
  exit 0
fi
test_binary="$build/tests/e2e/e2e_sound_server_tests"

returns=()
cpu=()
for run in $(seq "$runs"); do
  out=$("$test_binary" --gtest_filter='*ShowsItsLoss*' 2>/dev/null)
  back=$(sed -n 's/^server back to sound: \([0-9]*\) ms.*$/\1/p' <<<"$out")
  away=$(sed -n 's/^program CPU while the server is away: \([0-9]*\) ms in \([0-9]*\) ms.*$/\1 \2/p' <<<"$out")
  if [[ -z $back || -z $away ]]; then
    echo "run $run: no figures (the test did not get that far)"
    continue
  fi
  read -r cpu_ms away_ms <<<"$away"
  echo "run $run: back to sound ${back} ms; CPU ${cpu_ms} ms in ${away_ms} ms away"
  returns+=("$back")
  cpu+=("$cpu_ms")
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {if (NR) print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
if ((${#returns[@]})); then
  echo "median of ${#returns[@]} runs: back to sound $(median "${returns[@]}") ms," \
    "CPU while away $(median "${cpu[@]}") ms"
fi
