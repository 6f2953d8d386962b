#include "e2e/recorded_tone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <vector>

#include "audio/tone_analysis.h"
#include "e2e/waiting.h"

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFrame = MonitorRecording::kChannels;
constexpr std::size_t kSecond = std::size_t{MonitorRecording::kRate} * kFrame;
// The measured second begins this long after the first audible sample.
constexpr std::size_t kSettle = kSecond / 2;

}  // namespace

void expect_tone_after(const MonitorRecording& recording, std::size_t onset,
                       const std::function<WireJson()>& status) {
  const std::size_t from = onset + kSettle;
  ASSERT_TRUE(wait_until([&] { return recording.recorded_count() >= from + kSecond; }, 10s))
      << "the recording stopped growing";
  const std::vector<float> recorded = recording.recorded_from(from);
  const std::span<const float> second = std::span(recorded).first(kSecond);

  const WireJson state = status();
  const double carrier = state.at("carrier_frequency").get<double>();
  const double beat = state.at("beat_frequency").get<double>();
  const double volume = state.at("volume").get<double>();
  ASSERT_GT(beat, 0.0) << state.dump();

  const double rate = MonitorRecording::kRate;
  const std::vector<float> left = channel_of(second, kFrame, 0);
  const std::vector<float> right = channel_of(second, kFrame, 1);
  EXPECT_NEAR(strongest_frequency(left, rate, carrier - beat, carrier + beat), carrier - beat / 2.0,
              0.5)
      << state.dump();
  EXPECT_NEAR(strongest_frequency(right, rate, carrier - beat, carrier + beat),
              carrier + beat / 2.0, 0.5)
      << state.dump();
  EXPECT_LE(peak(second), volume + 1e-4) << state.dump();
  EXPECT_GE(peak(second), 0.9 * volume) << "quieter than the volume in use\n" << state.dump();
}

}  // namespace lumivane::test
