#include "e2e/recorded_tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <vector>

#include "audio/tone_analysis.h"
#include "e2e/waiting.h"

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFrame = MonitorRecording::kChannels;
constexpr std::size_t kSecond = std::size_t{MonitorRecording::kRate} * kFrame;
// The engine plays a new tone from its next buffer: the frequencies step,
// and only a moved volume target glides (src/audio/binaural.cpp), which no
// start or retune of a tone moves. What the status shows is therefore in the
// recording once it has passed the sound's path: the program's 100 ms ALSA
// buffer, the server's and the recorder's latencies (tens of ms); this is
// that path with a margin.
constexpr std::size_t kPathDelay = kSecond / 2;
// Below this a sample counts as silence. At the tests' volumes each ear
// passes zero within a sample, so two silent frames in a row are a dropout
// (the server played nothing while the program or the server itself waited
// for the processor), after which the sine's phase jumps.
constexpr float kSilent = 1e-4f;
// Limits that only guard against hangs on a loaded machine: the page's
// detection (every 3 s) retunes the tone; the recorder keeps real time.
constexpr auto kStatusLimit = 30s;
constexpr auto kRecordLimit = 20s;

bool names(const WireJson& state, const ExpectedTone& tone) {
  return state.at("context_type") == tone.context && state.at("beat_frequency") == tone.beat &&
         state.at("carrier_frequency") == tone.carrier && state.at("transport_state") == "playing";
}

bool silent_frame(std::span<const float> samples, std::size_t frame) {
  return std::ranges::all_of(samples.subspan(frame, kFrame),
                             [](float sample) { return std::fabs(sample) < kSilent; });
}

// Where in `samples` (whole frames) the first stretch without a dropout
// begins that lasts a second; when none does yet, where the stretch that
// runs to the end begins.
std::size_t dropout_free_from(std::span<const float> samples) {
  std::size_t start = 0;
  for (std::size_t frame = kFrame; frame < samples.size() && frame < start + kSecond;
       frame += kFrame) {
    if (silent_frame(samples, frame - kFrame) && silent_frame(samples, frame))
      start = frame + kFrame;
  }
  return std::min(start, samples.size());
}

}  // namespace

void expect_tone_after(const MonitorRecording& recording, std::size_t onset,
                       const ExpectedTone& tone, const std::function<WireJson()>& status) {
  WireJson state;
  ASSERT_TRUE(wait_until(
      [&] {
        state = status();
        return names(state, tone);
      },
      kStatusLimit))
      << "the status never names the " << tone.context << " tone\n"
      << state.dump();
  std::size_t from = std::max(onset, recording.recorded_count()) + kPathDelay;
  std::vector<float> recorded;
  ASSERT_TRUE(wait_until(
      [&] {
        recorded = recording.recorded_from(from);
        const std::size_t clear = dropout_free_from(recorded);
        from += clear;
        recorded.erase(recorded.begin(), recorded.begin() + static_cast<std::ptrdiff_t>(clear));
        return recorded.size() >= kSecond;
      },
      kRecordLimit))
      << "no second without a dropout recorded in time";
  const std::span<const float> second = std::span(recorded).first(kSecond);

  const double volume = state.at("volume").get<double>();
  const double rate = MonitorRecording::kRate;
  const double low = tone.carrier - tone.beat;
  const double high = tone.carrier + tone.beat;
  const std::vector<float> left = channel_of(second, kFrame, 0);
  const std::vector<float> right = channel_of(second, kFrame, 1);
  EXPECT_NEAR(strongest_frequency(left, rate, low, high), tone.carrier - tone.beat / 2.0, 0.5)
      << state.dump();
  EXPECT_NEAR(strongest_frequency(right, rate, low, high), tone.carrier + tone.beat / 2.0, 0.5)
      << state.dump();
  EXPECT_LE(peak(second), volume + 1e-4) << state.dump();
  EXPECT_GE(peak(second), 0.9 * volume) << "quieter than the volume in use\n" << state.dump();
}

}  // namespace lumivane::test
