// The cost of one classification: an exact-name hit, and the two worst
// cases, a title that only name containment resolves and one that falls
// through every rule to the time of day.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string_view>

#include "context/app_table.h"
#include "context/detector.h"

namespace {

using lumivane::Clock;
using lumivane::Locked;
using lumivane::TimePoint;
using lumivane::context::build_app_map;
using lumivane::context::classify;

// A fixed instant, so the time-of-day rule takes the same path every run.
class FixedClock final : public Clock {
 public:
  [[nodiscard]] TimePoint now() const override {
    return TimePoint{std::chrono::milliseconds{1'772'355'907'000}};
  }
};

void run(benchmark::State& state, std::string_view app, std::string_view title) {
  Locked app_map{build_app_map()};
  const FixedClock clock;
  for (auto _ : state) {
    benchmark::DoNotOptimize(classify(app_map, app, title, clock));
  }
}

void BM_Classify_ExactName(benchmark::State& state) { run(state, "Cursor", "main.cpp — lumivane"); }
BENCHMARK(BM_Classify_ExactName);

// "AIMP" is the table's last name, so containment walks every entry.
void BM_Classify_NameContainment(benchmark::State& state) {
  run(state, "org.example.player", "Now playing in AIMP — track 7 of 12");
}
BENCHMARK(BM_Classify_NameContainment);

void BM_Classify_TimeOfDay(benchmark::State& state) {
  run(state, "org.example.viewer", "Quarterly figures for the northern region, second draft");
}
BENCHMARK(BM_Classify_TimeOfDay);

}  // namespace

BENCHMARK_MAIN();
