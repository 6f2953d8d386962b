// One detection probe: get_active_window against a private Xvfb with one
// application window in front, then classify on what it found. Each
// iteration opens its own connection, as the detection tick does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <unordered_map>

#include "context/app_table.h"
#include "context/detector.h"
#include "context/platform.h"
#include "fixtures/xvfb_fixture.h"
#include "support/locked.h"

namespace {

using lumivane::Locked;
using lumivane::context::ContextType;

void probe_and_classify(benchmark::State& state,
                        Locked<std::unordered_map<std::string, ContextType>>& app_map) {
  for (auto _ : state) {
    const auto window = lumivane::context::get_active_window();
    if (!window) {
      state.SkipWithError(window.error().c_str());
      break;
    }
    ContextType type = lumivane::context::classify(app_map, window->app_name, window->window_title);
    benchmark::DoNotOptimize(type);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    const lumivane::test::XvfbServer server;
    lumivane::test::XWindowWriter x(server.display_name());
    const lumivane::test::NamedProcess owner("code");
    const std::uint32_t window = x.create_window();
    x.set_net_wm_name(window, "platform.cpp - lumivane - Visual Studio Code");
    x.set_wm_name(window, "platform.cpp - lumivane - Visual Studio Code");
    x.set_pid(window, static_cast<std::uint32_t>(owner.pid()));
    x.set_active_window(window);

    Locked<std::unordered_map<std::string, ContextType>> app_map(
        lumivane::context::build_app_map());
    // The call waits on the X server, so wall-clock time is the figure.
    benchmark::RegisterBenchmark(
        "BM_GetActiveWindowAndClassify",
        [&app_map](benchmark::State& state) { probe_and_classify(state, app_map); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_probe: %s\n", error.what());
    benchmark::Shutdown();
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
