#include "e2e/recorded_tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <ostream>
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

// What one second of the recording holds: each ear's strongest frequency
// near the carrier, and the peak.
struct MeasuredSecond {
  double left_hz;
  double right_hz;
  double peak;
};

std::ostream& operator<<(std::ostream& out, const MeasuredSecond& second) {
  return out << "left " << second.left_hz << " Hz, right " << second.right_hz << " Hz, peak "
             << second.peak;
}

MeasuredSecond measure(std::span<const float> second, const ExpectedTone& tone) {
  const double rate = MonitorRecording::kRate;
  const double low = tone.carrier - tone.beat;
  const double high = tone.carrier + tone.beat;
  return {strongest_frequency(channel_of(second, kFrame, 0), rate, low, high),
          strongest_frequency(channel_of(second, kFrame, 1), rate, low, high), peak(second)};
}

// Each ear within 0.5 Hz of carrier ∓ beat / 2, and the peak at the volume
// in use: no louder, and no quieter than 90 % of it.
bool holds(const MeasuredSecond& second, const ExpectedTone& tone, double volume) {
  return std::fabs(second.left_hz - (tone.carrier - tone.beat / 2.0)) <= 0.5 &&
         std::fabs(second.right_hz - (tone.carrier + tone.beat / 2.0)) <= 0.5 &&
         second.peak <= volume + 1e-4 && second.peak >= 0.9 * volume;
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
  const double volume = state.at("volume").get<double>();

  // The first second without a dropout that holds the tone. A second that
  // does not is passed over by a quarter: on a loaded machine the recorder
  // can lag the status, and a server can play a stretch out of step (a
  // glitch that is no silence) that moves the measured frequency; a wrong
  // tone or volume never passes.
  std::size_t from = std::max(onset, recording.recorded_count()) + kPathDelay;
  std::optional<MeasuredSecond> last;
  const bool heard = wait_until(
      [&] {
        std::vector<float> recorded = recording.recorded_from(from);
        const std::size_t clear = dropout_free_from(recorded);
        from += clear;
        if (recorded.size() - clear < kSecond) return false;
        last = measure(std::span(recorded).subspan(clear, kSecond), tone);
        if (holds(*last, tone, volume)) return true;
        std::cout << "a second off the " << tone.context << " tone: " << *last << "\n";
        from += kSecond / 4;
        return false;
      },
      kRecordLimit);
  ASSERT_TRUE(last.has_value()) << "no second without a dropout recorded in time";
  EXPECT_TRUE(heard) << "no second of the " << tone.context
                     << " tone recorded in time; the last: " << *last << "\n"
                     << state.dump();
}

}  // namespace lumivane::test
