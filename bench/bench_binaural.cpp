// The sample callback's cost for 48 kHz stereo, in buffers of the output
// layer's usual size (a 25 ms period) and of its whole 100 ms buffer.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/binaural.h"

namespace {

using lumivane::audio::BeatProfile;
using lumivane::audio::BeatType;
using lumivane::audio::BinauralCallback;
using lumivane::audio::ToneCells;

void fill(benchmark::State& state, std::size_t channels, float rate) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  const BeatProfile profile{15.0f, 200.0f, 0.025f, BeatType::Beta};
  ToneCells cells = ToneCells::for_profile(profile);
  cells.target_volume->set(0.2f);  // keep the glide running, the costlier path
  const BinauralCallback callback(cells, {channels, rate});
  std::vector<float> buffer(frames * channels);
  for (auto _ : state) {
    callback(buffer);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  const double audio_seconds = static_cast<double>(frames) / rate;
  state.counters["audio_seconds_per_cpu_second"] =
      benchmark::Counter(audio_seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FillBinauralBuffer_Stereo48k(benchmark::State& state) { fill(state, 2, 48000.0f); }
BENCHMARK(BM_FillBinauralBuffer_Stereo48k)->Arg(1200)->Arg(4800);

void BM_FillBinauralBuffer_Mono48k(benchmark::State& state) { fill(state, 1, 48000.0f); }
BENCHMARK(BM_FillBinauralBuffer_Mono48k)->Arg(1200);

}  // namespace

BENCHMARK_MAIN();
