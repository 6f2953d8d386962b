// BinauralEngine on real alsa-lib: the default device routed through the
// file plugin into the real-time test sink, so these tests read back what
// the engine really played.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio/binaural.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/output_threads.h"
#include "tone_analysis.h"

namespace lumivane::audio {
namespace {

using namespace std::chrono_literals;
using test::AlsaFixture;
using test::AlsaSinkOptions;
using test::output_thread_count;

const BeatProfile kCoding{15.0f, 200.0f, 0.025f, BeatType::Beta};

// Plays the profile for `duration`, then drops the engine so the file
// plugin writes out everything it holds.
std::vector<float> play(const AlsaFixture& alsa, const BeatProfile& p,
                        std::chrono::milliseconds duration) {
  {
    auto engine = BinauralEngine::create(p);
    EXPECT_TRUE(engine.has_value()) << engine.error();
    // Returning an empty vector makes the caller's size assertion fail cleanly instead of reading
    // samples that were never played.
    if (!engine) return {};
    std::this_thread::sleep_for(duration);
  }
  return alsa.played_samples();
}

TEST(EnginePlayback, StereoCarriesTheTwoTonesAtTheGain) {
  auto alsa = AlsaFixture::with_sink({.channels = 2, .rate = 48000});
  const auto samples = play(*alsa, kCoding, 700ms);
  // Half a second of stereo frames at 48 kHz is 2 × 24000 samples; playing for 700 ms leaves room
  // for startup latency.
  ASSERT_GE(samples.size(), 2u * 24000);
  const auto left = test::channel_of(samples, 2, 0);
  const auto right = test::channel_of(samples, 2, 1);
  const std::span first_half_second(left.data(), 24000);
  // The search runs from 180 to 220 Hz in 0.05 Hz steps, so a tolerance of 0.1 allows two steps of
  // error around 192.5.
  EXPECT_NEAR(test::strongest_frequency(first_half_second, 48000, 180, 220), 192.5, 0.1);
  EXPECT_NEAR(test::strongest_frequency(std::span(right.data(), 24000), 48000, 180, 220), 207.5,
              0.1);
  // Each channel should reach the profile's volume and no more, within 2%.
  EXPECT_NEAR(test::peak(left), 0.025f, 0.0005f);
  EXPECT_NEAR(test::peak(right), 0.025f, 0.0005f);
}

TEST(EnginePlayback, MonoHearsTheAverageOfBothTones) {
  auto alsa = AlsaFixture::with_sink({.channels = 1, .rate = 44100});
  const auto samples = play(*alsa, kCoding, 700ms);
  ASSERT_GE(samples.size(), 22050u);
  const std::span half_second(samples.data(), 22050);
  // Mono is the average of both channels, so each tone appears at half the gain: 0.025 / 2 =
  // 0.0125. A 22050-sample window (0.5 s at 44.1 kHz) resolves tones 15 Hz apart.
  EXPECT_NEAR(test::amplitude_at(half_second, 44100, 192.5), 0.0125, 0.001);
  EXPECT_NEAR(test::amplitude_at(half_second, 44100, 207.5), 0.0125, 0.001);
  // Two sines of 0.0125 can add up to at most 0.025; the small epsilon absorbs float rounding.
  EXPECT_LE(test::peak(samples), 0.025f + 1e-6f);
}

TEST(EnginePlayback, SixChannelsLeaveTheExtraChannelsSilent) {
  auto alsa = AlsaFixture::with_sink({.channels = 6, .rate = 48000});
  const auto samples = play(*alsa, kCoding, 400ms);
  // 9600 frames is 200 ms at 48 kHz, across all six channels.
  ASSERT_GE(samples.size(), 6u * 9600);
  // Only the first two channels carry the tones; channels 2 to 5 must be exactly zero.
  for (std::size_t c = 2; c < 6; ++c)
    EXPECT_EQ(test::peak(test::channel_of(samples, 6, c)), 0.0f) << c;
  EXPECT_NEAR(test::peak(test::channel_of(samples, 6, 0)), 0.025f, 0.0005f);
  // The whole channel is analysed here rather than a fixed window, so the tolerance is wider at
  // 0.2 Hz.
  EXPECT_NEAR(test::strongest_frequency(test::channel_of(samples, 6, 1), 48000, 180, 220), 207.5,
              0.2);
}

TEST(EnginePlayback, FadeOutGlidesWithATwoSecondTimeConstant) {
  auto alsa = AlsaFixture::with_sink({.channels = 2, .rate = 48000});
  {
    auto engine = BinauralEngine::create(kCoding);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    std::this_thread::sleep_for(300ms);
    engine->fade_out();
    std::this_thread::sleep_for(2600ms);
  }
  const auto left = test::channel_of(alsa->played_samples(), 2, 0);
  // Level per 10 ms window; the gain is constant within a buffer.
  constexpr std::size_t kWindow = 480;
  std::vector<float> level;
  for (std::size_t at = 0; at + kWindow <= left.size(); at += kWindow)
    level.push_back(test::peak(std::span(left.data() + at, kWindow)));
  // The fade counts as started at the first window whose level falls below 0.0245, which is 98% of
  // the full 0.025.
  const auto fade_start =
      std::find_if(level.begin(), level.end(), [](float l) { return l < 0.0245f; });
  ASSERT_NE(fade_start, level.end()) << "the output never faded";
  // 200 windows of 10 ms each is two seconds after the fade began.
  const auto two_seconds_later = fade_start + 200;
  ASSERT_LT(two_seconds_later, level.end());
  // After one time constant the level should be 0.025 × e⁻¹ ≈ 0.0092.
  EXPECT_NEAR(*two_seconds_later, 0.025f * std::exp(-1.0f), 0.0012f);
  // The level must keep falling past that point rather than settle.
  EXPECT_LT(level.back(), *two_seconds_later);
}

TEST(EnginePlayback, SetVolumeClampsTheTargetAndKeepsTheProfile) {
  auto alsa = AlsaFixture::with_sink();
  auto engine = BinauralEngine::create(kCoding);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  struct Case {
    float asked;
    float target;
  };
  // The cases show that 0.4 is clamped to 0.25, −1 to 0, and 0.1 is left as it is.
  for (const Case c : {Case{0.4f, 0.25f}, Case{-1.0f, 0.0f}, Case{0.1f, 0.1f}}) {
    engine->set_volume(c.asked);
    EXPECT_EQ(engine->cells().target_volume->get(), c.target) << c.asked;
    // set_volume moves only the target; the stored profile keeps its volume of 0.025.
    EXPECT_EQ(engine->cells().params->get().volume, 0.025f);
  }
}

TEST(EnginePlayback, UpdateParamsRetunesAndMovesTheTargetWithoutClamping) {
  auto alsa = AlsaFixture::with_sink();
  auto engine = BinauralEngine::create(kCoding);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  engine->fade_out();
  const BeatProfile relaxation{6.0f, 150.0f, 0.4f, BeatType::Theta};
  // The call comes after fade_out, and its volume of 0.4 is above the 0.25 clamp; the target still
  // takes the value unchanged.
  engine->update_params(relaxation);
  EXPECT_EQ(engine->cells().params->get(), relaxation);
  EXPECT_EQ(engine->cells().target_volume->get(), 0.4f);
}

TEST(EnginePlayback, NoDeviceFailsAndLeavesNoThreadBehind) {
  auto alsa = AlsaFixture::without_device();
  // The count is taken before create, so any thread left behind by a failed create would show up
  // as a difference.
  const std::size_t threads_before = output_thread_count();
  auto engine = BinauralEngine::create(kCoding);
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error(), "No output device found");
  EXPECT_EQ(output_thread_count(), threads_before);
}

TEST(EnginePlayback, DroppingTheEngineJoinsItsThread) {
  auto alsa = AlsaFixture::with_sink();
  const std::size_t threads_before = output_thread_count();
  {
    auto engine = BinauralEngine::create(kCoding);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    // A live engine runs exactly one output thread of its own.
    EXPECT_EQ(output_thread_count(), threads_before + 1);
    EXPECT_FALSE(engine->stream_failure().has_value()) << "a running stream has not failed";
  }
  EXPECT_EQ(output_thread_count(), threads_before);
}

TEST(EnginePlayback, ADeviceThatKeepsFailingEndsInOneStreamErrorAndTheEngineStays) {
  // lvfault accepts every recovery and fails every position read: the output
  // layer gives up after its bounded tries and the engine reports it once, as
  // a diagnostic line and an error in the program's log. The engine itself
  // stays as it is until it is dropped.
  auto alsa = AlsaFixture::with_failing_position();
  test::LogCapture logs;
  const std::size_t threads_before = output_thread_count();
  const std::string logged_prefix =
      "[lumivane_lib::audio::binaural][ERROR] [lumivane:audio] Stream error: ";
  // Every call rescans the whole captured log, so a repeated report would show up as a second
  // entry.
  const auto stream_errors = [&] {
    std::vector<std::string> found;
    for (const auto& message : logs.messages())
      if (message.starts_with(logged_prefix)) found.push_back(message);
    return found;
  };

  // Standard error is captured before the engine starts, so the diagnostic line cannot be missed.
  testing::internal::CaptureStderr();
  std::vector<std::string> logged;
  {
    auto engine = BinauralEngine::create(kCoding);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (stream_errors().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    // The output thread is gone once it has reported; the engine is not.
    const auto thread_deadline = std::chrono::steady_clock::now() + 3s;
    // The output thread ends on its own after reporting, while the engine is still in scope.
    while (output_thread_count() != threads_before &&
           std::chrono::steady_clock::now() < thread_deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(output_thread_count(), threads_before);
    // A stream failure leaves the engine's target volume unchanged.
    EXPECT_EQ(engine->cells().target_volume->get(), kCoding.volume);
    logged = stream_errors();
    if (!logged.empty()) {
      // The engine knows its stream is gone, in the words of the log line.
      const std::string logged_text = logged.front().substr(logged_prefix.size());
      // The text of stream_failure must match the logged message after its prefix.
      EXPECT_EQ(engine->stream_failure(), "Stream error: " + logged_text);
    }
  }
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_EQ(logged.size(), 1u) << "the layer never gave up, or reported more than once";
  const std::string text = logged.front().substr(logged_prefix.size());
  // The message must name the default device.
  EXPECT_NE(text.find("PCM default"), std::string::npos) << text;
  // The same text as the diagnostic line on standard error, once.
  const std::string diagnostic = "[lumivane:audio] Stream error: " + text + "\n";
  const auto first = err.find(diagnostic);
  ASSERT_NE(first, std::string::npos) << err;
  // Searching again from just past the first match shows that the diagnostic line appeared only
  // once.
  EXPECT_EQ(err.find(diagnostic, first + 1), std::string::npos) << err;
  // Dropping the engine adds no further stream error to the log.
  EXPECT_EQ(stream_errors().size(), 1u);
}

}  // namespace
}  // namespace lumivane::audio
