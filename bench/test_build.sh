# Sourced by the benches that need the test fixtures (the test devices, the
# private sound servers, the command harness): one Release build with tests
# and benches, shared by them, in build-bench-alsa/ of the repository root.
#   build_bench_target TARGET   builds TARGET there; on failure says so
#                               (the log is build-bench-alsa.log) and returns 1
bench_build=build-bench-alsa

build_bench_target() {
  if ! { cmake -S . -B "$bench_build" -DCMAKE_BUILD_TYPE=Release -DLUMIVANE_BUILD_TESTS=ON -DLUMIVANE_BUILD_BENCH=ON &&
    cmake --build "$bench_build" -j"$(nproc)" --target "$1"; } >"$bench_build.log" 2>&1; then
    echo "$1: the build failed (see $bench_build.log)"
    return 1
  fi
}
