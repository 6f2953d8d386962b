// A stream the output layer gave up on: the status reports it, the session
// counts no play, and the next chance to build an engine (detection, an
// override, Play) replaces it, unless the player is paused. A pause in force
// (Pause, or the discomfort stop) outranks the error: the status says paused
// with the error beside it, and Play rebuilds. The default device is the
// real-time test sink, broken and mended while the test runs: broken, it
// cannot be opened and an open stream's position reads fail.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/audio_state.h"
#include "audio/tone_analysis.h"
#include "commands/context_commands.h"
#include "commands/playback_commands.h"
#include "commands/safety_commands.h"
#include "commands/safety_state.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/manual_clock.h"
#include "fixtures/recording_app.h"
#include "fixtures/temp_dir.h"
#include "storage/storage_state.h"

namespace lumivane::commands {
namespace {

using namespace std::chrono_literals;
using audio::AudioState;
using context::ContextState;
using context::ContextType;
using context::DetectedContext;
using test::AlsaFixture;
using test::LogCapture;

const std::string kStreamErrorLine =
    "[lumivane_lib::audio::binaural][ERROR] [lumivane:audio] Stream error: ";
const std::string kStreamErrorDiagnostic = "[lumivane:audio] Stream error: ";

DetectedContext detected(ContextType type) {
  return DetectedContext{type, "code", "main.cpp", std::nullopt, 0};
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> stream_error_lines(const LogCapture& logs) {
  std::vector<std::string> found;
  for (const auto& message : logs.messages())
    if (message.starts_with(kStreamErrorLine)) found.push_back(message);
  return found;
}

class DeadStream : public ::testing::Test {
 protected:
  void SetUp() override { testing::internal::CaptureStderr(); }
  void TearDown() override {
    audio_.engine.lock()->reset();  // closed before its fixture goes
    (void)captured_stderr();
  }

  // Standard error since the test began; empty once already taken.
  std::string captured_stderr() {
    if (stderr_taken_) return {};
    stderr_taken_ = true;
    return testing::internal::GetCapturedStderr();
  }

  // The loudest sample of the last tenth of a second the sink received.
  float recent_peak() const {
    const std::vector<float> played = alsa_->played_samples();
    constexpr std::size_t kTenth = 2 * 4800;
    const std::size_t first = played.size() > kTenth ? played.size() - kTenth : 0;
    return test::peak(std::span(played).subspan(first));
  }

  AudioStatus status() { return get_status(audio_, context_); }
  std::int64_t tick() { return tick_session(app_, audio_, safety_).elapsed_seconds; }

  // Plays Coding through a working device, then breaks it under the open
  // stream and waits for the output layer to give up.
  void play_until_the_stream_dies() {
    audio::update_beat_for_context(audio_, detected(ContextType::Coding));
    ASSERT_TRUE(audio_.engine.lock()->has_value()) << audio_.last_error.get().value_or("");
    ASSERT_TRUE(eventually([&] { return alsa_->played_sample_count() > 0; }, 3s));
    EXPECT_EQ(status().transport_state, TransportState::Playing);
    EXPECT_FALSE(status().audio_error.has_value());

    alsa_->break_device();
    ASSERT_TRUE(eventually([&] { return status().transport_state == TransportState::Error; }, 10s))
        << "the dead stream was never reported";
  }

  // Sound at the Coding beat reaches the new stream (the sink's file starts
  // again with it), its last half second measured.
  void expect_coding_tone_reaches_the_sink() {
    ASSERT_TRUE(eventually([&] { return alsa_->played_sample_count() >= 2 * 28800; }, 10s))
        << "the new stream played less than 0.6 s";
    const std::vector<float> played = alsa_->played_samples();
    const auto left = test::channel_of(played, 2, 0);
    const auto right = test::channel_of(played, 2, 1);
    constexpr std::size_t kHalfSecond = 24000;
    ASSERT_GE(left.size(), kHalfSecond);
    const std::span last_left(left.data() + left.size() - kHalfSecond, kHalfSecond);
    const std::span last_right(right.data() + right.size() - kHalfSecond, kHalfSecond);
    EXPECT_NEAR(test::strongest_frequency(last_left, 48000, 180, 220), 192.5, 0.2);
    EXPECT_NEAR(test::strongest_frequency(last_right, 48000, 180, 220), 207.5, 0.2);
    EXPECT_NEAR(test::peak(last_left), 0.025f, 0.001f);
  }

  // Paused over a dead stream or a failed build, with the device mended: a
  // detection builds nothing, the status says paused with the error beside
  // it and counts no play; Play drops what is dead and the tone comes back.
  void expect_paused_until_play_brings_the_tone_back(std::string_view error_start) {
    alsa_->mend_device();
    audio::update_beat_for_context(audio_, detected(ContextType::Coding));
    const AudioStatus paused = status();
    EXPECT_EQ(to_json(paused)["transport_state"], "paused");
    EXPECT_TRUE(paused.is_paused);
    ASSERT_TRUE(paused.audio_error.has_value());
    EXPECT_TRUE(paused.audio_error->starts_with(error_start)) << *paused.audio_error;
    EXPECT_EQ(tick(), 0);

    ASSERT_EQ(toggle_playback(audio_), true);
    const AudioStatus playing = status();
    EXPECT_EQ(playing.transport_state, TransportState::Playing);
    EXPECT_FALSE(playing.audio_error.has_value());
    expect_coding_tone_reaches_the_sink();
    EXPECT_GT(tick(), 0);
  }

  std::unique_ptr<AlsaFixture> alsa_ = AlsaFixture::with_breakable_sink();
  LogCapture logs_;
  ContextState context_;
  SafetyState safety_;
  test::RecordingApp app_;
  test::ManualClock clock_;
  AudioState audio_;
  bool stderr_taken_ = false;
};

TEST_F(DeadStream, IsReportedCountsNoPlayAndTheNextDetectionRebuilds) {
  play_until_the_stream_dies();

  const AudioStatus dead = status();
  ASSERT_TRUE(dead.audio_error.has_value());
  const std::vector<std::string> logged = stream_error_lines(logs_);
  ASSERT_EQ(logged.size(), 1u);
  const std::string layer_error = logged.front().substr(kStreamErrorLine.size());
  EXPECT_NE(layer_error.find("PCM default"), std::string::npos) << layer_error;
  EXPECT_EQ(*dead.audio_error, "Stream error: " + layer_error);
  EXPECT_EQ(to_json(dead)["transport_state"], "error");
  EXPECT_TRUE(dead.is_playing);
  EXPECT_FALSE(dead.is_paused);
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(tick(), 0) << "the silence of a dead stream counted as play";

  // Still broken: the next detection drops the dead engine, and the build's
  // own error shows.
  audio::update_beat_for_context(audio_, detected(ContextType::Coding));
  EXPECT_FALSE(audio_.engine.lock()->has_value());
  const AudioStatus failed = status();
  EXPECT_EQ(failed.transport_state, TransportState::Error);
  ASSERT_TRUE(failed.audio_error.has_value());
  EXPECT_TRUE(failed.audio_error->starts_with("Failed to create audio engine: "))
      << *failed.audio_error;
  EXPECT_EQ(tick(), 0);

  // Mended: the next detection builds a new engine at the beat in use.
  alsa_->mend_device();
  audio::update_beat_for_context(audio_, detected(ContextType::Coding));
  ASSERT_TRUE(audio_.engine.lock()->has_value()) << audio_.last_error.get().value_or("");
  const AudioStatus healed = status();
  EXPECT_EQ(healed.transport_state, TransportState::Playing);
  EXPECT_FALSE(healed.audio_error.has_value());
  expect_coding_tone_reaches_the_sink();
  EXPECT_GT(tick(), 0);

  audio_.engine.lock()->reset();
  const std::string err = captured_stderr();
  EXPECT_EQ(stream_error_lines(logs_).size(), 1u) << "one dead stream, one error line";
  EXPECT_EQ(count(err, kStreamErrorDiagnostic + layer_error + "\n"), 1u) << err;
}

TEST_F(DeadStream, APausedPlayerBuildsNothingAndPlayRebuilds) {
  play_until_the_stream_dies();
  const std::optional<std::string> stream_error = status().audio_error;

  ASSERT_EQ(toggle_playback(audio_), false);
  alsa_->mend_device();
  // Detection and an override while paused keep the dead engine: no new
  // stream opens and the error stays in view.
  const std::size_t played = alsa_->played_sample_count();
  audio::update_beat_for_context(audio_, detected(ContextType::Coding));
  ASSERT_EQ(set_manual_override("writing", audio_, context_, clock_), "Writing");
  ASSERT_TRUE(audio_.engine.lock()->has_value());
  EXPECT_TRUE((*audio_.engine.lock())->stream_failure().has_value()) << "a new engine was built";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(alsa_->played_sample_count(), played);
  EXPECT_EQ(status().transport_state, TransportState::Paused);
  EXPECT_EQ(status().audio_error, stream_error);
  EXPECT_EQ(tick(), 0);

  // Play while the device is broken again: its build error is the answer.
  alsa_->break_device();
  const auto refused = toggle_playback(audio_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Failed to start audio: ")) << refused.error();
  EXPECT_FALSE(audio_.engine.lock()->has_value());
  EXPECT_EQ(status().audio_error, refused.error());

  // Mended, Play builds a new engine for the beat chosen meanwhile (the
  // override's) and the sound comes back.
  alsa_->mend_device();
  ASSERT_EQ(toggle_playback(audio_), true);
  ASSERT_TRUE(audio_.engine.lock()->has_value());
  EXPECT_EQ((*audio_.engine.lock())->cells().params->get().beat_frequency, 10.0f);
  EXPECT_EQ(status().transport_state, TransportState::Playing);
  EXPECT_FALSE(status().audio_error.has_value());
  EXPECT_TRUE(eventually([&] { return recent_peak() > 0.02f; }, 3s)) << "no sound after Play";
  EXPECT_GT(tick(), 0);
}

TEST_F(DeadStream, DyingUnderAPauseLeavesItPausedAndPlayRebuilds) {
  audio::update_beat_for_context(audio_, detected(ContextType::Coding));
  ASSERT_TRUE(audio_.engine.lock()->has_value()) << audio_.last_error.get().value_or("");
  ASSERT_TRUE(eventually([&] { return alsa_->played_sample_count() > 0; }, 3s));
  ASSERT_EQ(toggle_playback(audio_), false);

  // The paused engine keeps its stream, which dies with the device.
  alsa_->break_device();
  ASSERT_TRUE(eventually([&] { return status().audio_error.has_value(); }, 10s))
      << "the dead stream was never reported";
  expect_paused_until_play_brings_the_tone_back("Stream error: ");
}

TEST_F(DeadStream, TheStopAfterAFailedRebuildLeavesItPausedAndPlayRebuilds) {
  test::TempDir dir;
  auto storage = storage::StorageState::open(dir.path() / "lumivane.db");
  ASSERT_TRUE(storage.has_value()) << storage.error();
  play_until_the_stream_dies();
  // Still broken: the next detection's build fails, and then the stop comes.
  audio::update_beat_for_context(audio_, detected(ContextType::Coding));
  ASSERT_FALSE(audio_.engine.lock()->has_value());
  discomfort_stop(audio_, safety_, **storage, clock_);
  expect_paused_until_play_brings_the_tone_back("Failed to create audio engine: ");
}

}  // namespace
}  // namespace lumivane::commands
