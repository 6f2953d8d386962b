// A paused player is silent: volume and carrier changes made while paused
// wait for Play, a silent context stays silent through Pause and Play, and
// after the discomfort stop Play builds the engine at the values in use. Real
// alsa-lib into the real-time test sink; what the sink received is measured.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_state.h"
#include "audio/beat_profile.h"
#include "audio/tone_analysis.h"
#include "commands/playback_commands.h"
#include "commands/safety_commands.h"
#include "commands/safety_state.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/manual_clock.h"
#include "fixtures/temp_dir.h"
#include "storage/storage_state.h"

namespace lumivane::commands {
namespace {

using namespace std::chrono_literals;
using audio::AudioState;
using audio::BeatProfile;
using audio::BeatType;
using context::ContextType;
using context::DetectedContext;
using test::AlsaFixture;

constexpr double kRate = 48000.0;

DetectedContext detected(ContextType type) {
  return DetectedContext{type, "code", "main.cpp", std::nullopt, 0};
}

// The samples the sink received from `first` on, once `wait` has passed.
std::vector<float> played_after(const AlsaFixture& alsa, std::size_t first,
                                std::chrono::milliseconds wait) {
  std::this_thread::sleep_for(wait);
  return alsa.played_samples_from(first);
}

// The glide to silence finished at once, so the test need not wait for it.
void silence_now(AudioState& audio) { (*audio.engine.lock())->cells().current_volume->set(0.0f); }

// Waits until the last tenth of a second the sink received is silence (no
// tone has a gap that long): what the engine wrote before it fell silent has
// all been played. Answers whether that came within a few seconds.
bool wait_for_silent_tail(const AlsaFixture& alsa) {
  constexpr std::size_t kTenth = 2 * 4800;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    const std::size_t count = alsa.played_sample_count();
    if (count >= kTenth && test::peak(alsa.played_samples_from(count - kTenth)) == 0.0f)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

float target_volume(AudioState& audio) {
  return (*audio.engine.lock())->cells().target_volume->get();
}

struct EarFrequencies {
  double left;
  double right;
};

// The strongest frequency of each ear over the last half second played,
// searched within 12 Hz of the pair around `carrier` (a tone elsewhere reads
// as an edge of the range).
EarFrequencies ears_of(const std::vector<float>& samples, double carrier) {
  constexpr std::size_t kHalfSecond = 24000;
  const auto left = test::channel_of(samples, 2, 0);
  const auto right = test::channel_of(samples, 2, 1);
  EXPECT_GE(left.size(), kHalfSecond);
  if (left.size() < kHalfSecond) return {};
  const std::span last_left(left.data() + left.size() - kHalfSecond, kHalfSecond);
  const std::span last_right(right.data() + right.size() - kHalfSecond, kHalfSecond);
  return {test::strongest_frequency(last_left, kRate, carrier - 19.5, carrier + 4.5),
          test::strongest_frequency(last_right, kRate, carrier - 4.5, carrier + 19.5)};
}

// One change made while paused, and the tone Play must then glide to.
struct PausedChange {
  const char* name;
  void (*change)(AudioState&);
  float volume;
  float carrier;
};

const PausedChange kPausedChanges[] = {
    {"volume 0.2", [](AudioState& audio) { set_volume(0.2f, audio); }, 0.2f, 200.0f},
    {"carrier 250", [](AudioState& audio) { set_carrier_frequency(250.0f, audio); }, 0.025f,
     250.0f},
    {"volume 0.2 and carrier 250",
     [](AudioState& audio) {
       set_volume(0.2f, audio);
       set_carrier_frequency(250.0f, audio);
     },
     0.2f, 250.0f},
};

TEST(PausedPlayer, ChangesStaySilentAndPlayResumesAtThem) {
  for (const PausedChange& row : kPausedChanges) {
    SCOPED_TRACE(row.name);
    auto alsa = AlsaFixture::with_sink();
    AudioState audio;
    context::ContextState context;
    audio::update_beat_for_context(audio, detected(ContextType::Coding));
    ASSERT_TRUE(audio.engine.lock()->has_value()) << audio.last_error.get().value_or("");

    ASSERT_EQ(toggle_playback(audio), false);
    silence_now(audio);
    ASSERT_TRUE(wait_for_silent_tail(*alsa)) << "the sink never fell silent";
    const std::size_t paused_at = alsa->played_sample_count();
    row.change(audio);
    EXPECT_EQ(target_volume(audio), 0.0f) << "the change moved the paused engine's target";
    EXPECT_EQ(test::peak(played_after(*alsa, paused_at, 700ms)), 0.0f)
        << "the change was heard while paused";
    EXPECT_EQ(get_status(audio, context).transport_state, TransportState::Paused);

    const std::size_t resumed_at = alsa->played_sample_count();
    ASSERT_EQ(toggle_playback(audio), true);
    EXPECT_EQ(target_volume(audio), row.volume);
    const BeatProfile tone = (*audio.engine.lock())->cells().params->get();
    EXPECT_EQ(tone, (BeatProfile{15.0f, row.carrier, row.volume, BeatType::Beta}));
    const std::vector<float> resumed = played_after(*alsa, resumed_at, 1500ms);
    const EarFrequencies ears = ears_of(resumed, row.carrier);
    EXPECT_NEAR(ears.left, row.carrier - 7.5, 0.5);
    EXPECT_NEAR(ears.right, row.carrier + 7.5, 0.5);
    // The glide from silence (2 s time constant) is at 1 − e^(−0.5) ≈ 0.39 of
    // the target after a second; half of that only the new volume reaches.
    EXPECT_GT(test::peak(resumed), 0.5f * 0.39f * row.volume);
    EXPECT_LT(test::peak(resumed), row.volume + 1e-4f);
    audio.engine.lock()->reset();  // closed before its fixture goes
  }
}

TEST(PausedPlayer, ASilentContextStaysSilentThroughPauseAndPlay) {
  auto alsa = AlsaFixture::with_sink();
  AudioState audio;
  audio::update_beat_for_context(audio, detected(ContextType::Coding));
  ASSERT_TRUE(audio.engine.lock()->has_value()) << audio.last_error.get().value_or("");
  audio::update_beat_for_context(audio, detected(ContextType::Meeting));
  silence_now(audio);
  ASSERT_TRUE(wait_for_silent_tail(*alsa)) << "the sink never fell silent";

  const std::size_t silent_at = alsa->played_sample_count();
  ASSERT_EQ(toggle_playback(audio), false);
  set_volume(0.2f, audio);
  ASSERT_EQ(toggle_playback(audio), true);
  EXPECT_EQ(target_volume(audio), 0.0f);
  // Playing in the silent context, a volume change waits for a beat too.
  set_volume(0.1f, audio);
  EXPECT_EQ(target_volume(audio), 0.0f);
  EXPECT_EQ(test::peak(played_after(*alsa, silent_at, 900ms)), 0.0f)
      << "the last beat came back in a silent context";

  // The next context with a beat sounds at the volume in use.
  audio::update_beat_for_context(audio, detected(ContextType::Writing));
  EXPECT_EQ(target_volume(audio), 0.1f);
  audio.engine.lock()->reset();
}

TEST(PausedPlayer, AfterTheStopChangesWaitAndPlayBuildsAtThem) {
  auto alsa = AlsaFixture::with_sink();
  test::TempDir dir;
  auto storage = storage::StorageState::open(dir.path() / "lumivane.db");
  ASSERT_TRUE(storage.has_value()) << storage.error();
  SafetyState safety;
  test::ManualClock clock;
  AudioState audio;
  audio::update_beat_for_context(audio, detected(ContextType::Coding));
  ASSERT_TRUE(audio.engine.lock()->has_value()) << audio.last_error.get().value_or("");

  discomfort_stop(audio, safety, **storage, clock);
  set_volume(0.1f, audio);
  set_carrier_frequency(250.0f, audio);
  audio::update_beat_for_context(audio, detected(ContextType::Coding));
  EXPECT_FALSE(audio.engine.lock()->has_value()) << "an engine was built during the stop";

  const std::size_t played_at = alsa->played_sample_count();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(alsa->played_sample_count(), played_at) << "something played during the stop";

  ASSERT_EQ(toggle_playback(audio), true);
  ASSERT_TRUE(audio.engine.lock()->has_value());
  EXPECT_EQ((*audio.engine.lock())->cells().params->get(),
            (BeatProfile{15.0f, 250.0f, 0.1f, BeatType::Beta}));
  // A new stream: the sink's file starts again, and the engine at full volume.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (alsa->played_sample_count() < 2 * 28800 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  const std::vector<float> played = alsa->played_samples();
  const EarFrequencies ears = ears_of(played, 250.0);
  EXPECT_NEAR(ears.left, 242.5, 0.5);
  EXPECT_NEAR(ears.right, 257.5, 0.5);
  EXPECT_NEAR(test::peak(played), 0.1f, 0.002f);
  audio.engine.lock()->reset();
}

}  // namespace
}  // namespace lumivane::commands
