// Beat selection: the context table, and update_beat_for_context against
// real alsa-lib, with and without a device.
#include "audio/audio_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "fixtures/alsa_fixture.h"
#include "fixtures/log_capture.h"

namespace lumivane::audio {
namespace {

using context::ContextType;
using context::DetectedContext;
using test::AlsaFixture;

DetectedContext detected(ContextType type) {
  return DetectedContext{type, "code", "main.cpp", std::nullopt, 0};
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Checks every context against one expected row: either a band with its beat frequency, or no beat
// at all.
TEST(BeatForContext, EveryContextHasItsBandOrSilence) {
  struct Row {
    ContextType type;
    std::optional<BeatType> band;
    float beat;
  };
  // Meeting, Music and Idle are the silent rows; their 0.0f beat is never compared, because the
  // loop skips to the next row as soon as beat_for_context returns no value.
  const Row table[] = {
      {ContextType::Coding, BeatType::Beta, 15.0f},
      {ContextType::Writing, BeatType::Alpha, 10.0f},
      {ContextType::Creative, BeatType::Theta, 6.0f},
      {ContextType::PassiveWatch, BeatType::Alpha, 10.0f},
      {ContextType::Communication, BeatType::Beta, 13.0f},
      {ContextType::Meeting, std::nullopt, 0.0f},
      {ContextType::Relaxation, BeatType::Theta, 6.0f},
      {ContextType::Music, std::nullopt, 0.0f},
      {ContextType::Idle, std::nullopt, 0.0f},
      {ContextType::SleepPrep, BeatType::Delta, 2.0f},
      {ContextType::Gaming, BeatType::Beta, 14.0f},
      {ContextType::Ambient, BeatType::Alpha, 10.0f},
  };
  for (const Row& row : table) {
    // Labels any failure with the context's name, so the failing row can be found among the
    // twelve.
    SCOPED_TRACE(context::context_type_name(row.type));
    const auto beat = beat_for_context(row.type);
    // This is an ASSERT rather than an EXPECT because a mismatch here would make the dereferences
    // below read an empty optional.
    ASSERT_EQ(beat.has_value(), row.band.has_value());
    if (!beat) continue;
    EXPECT_EQ(beat->beat_type, *row.band);
    EXPECT_EQ(beat->beat_frequency, row.beat);
    // Gamma has a name (see the next test) but no context maps to it.
    EXPECT_NE(beat->beat_type, BeatType::Gamma);
  }
}

TEST(BeatTypeName, NamesAreWrittenAsIs) {
  EXPECT_EQ(beat_type_name(BeatType::Delta), "Delta");
  EXPECT_EQ(beat_type_name(BeatType::Gamma), "Gamma");
}

// With no device and no engine, a silent context should do nothing beyond emptying the profile.
TEST(UpdateBeatForContext, SilenceWithoutAnEngineOnlyClearsTheProfile) {
  auto alsa = AlsaFixture::without_device();
  AudioState audio;
  // This is the same profile that Coding produces from the default carrier and volume, as the next
  // test shows.
  audio.current_profile.set(BeatProfile{15.0f, 200.0f, 0.025f, BeatType::Beta});
  // Seeds an error so the test can show that a silent context leaves last_error as it was.
  audio.last_error.set("earlier");
  // After the first pass the profile is already empty, so the later passes check that clearing
  // again is harmless.
  for (ContextType silent : {ContextType::Meeting, ContextType::Music, ContextType::Idle}) {
    update_beat_for_context(audio, detected(silent));
    EXPECT_FALSE(audio.current_profile.lock()->has_value());
    EXPECT_FALSE(audio.engine.lock()->has_value());
    EXPECT_EQ(audio.last_error.get(), "earlier");
    EXPECT_FALSE(audio.is_playing.get());
  }
}

TEST(UpdateBeatForContext, NoDeviceRecordsTheErrorAndKeepsTheProfile) {
  auto alsa = AlsaFixture::without_device();
  test::LogCapture logs;
  AudioState audio;
  audio.is_playing.set(true);  // a failed build leaves the flags as they were

  // Captures standard error so the diagnostic lines written during the failed build can be
  // checked.
  testing::internal::CaptureStderr();
  update_beat_for_context(audio, detected(ContextType::Coding));
  const std::string err = testing::internal::GetCapturedStderr();

  const std::string message = "Failed to create audio engine: No output device found";
  EXPECT_EQ(audio.last_error.get(), message);
  EXPECT_FALSE(audio.engine.lock()->has_value());
  // The profile is set before the build is tried, so it survives the failure with Coding's band,
  // the default 200 Hz carrier and the 0.025 volume.
  EXPECT_EQ(audio.current_profile.get(), (BeatProfile{15.0f, 200.0f, 0.025f, BeatType::Beta}));
  EXPECT_TRUE(audio.is_playing.get());
  EXPECT_FALSE(audio.is_paused.get());
  // The failure line must appear exactly twice on standard error, not once.
  EXPECT_EQ(count(err, "[lumivane:audio] " + message + "\n"), 2u);
  EXPECT_NE(err.find("[lumivane:audio] update_beat_for_context: ctx=Coding, engine_exists=false\n"),
            std::string::npos);
  EXPECT_NE(err.find("[lumivane:audio] Creating new engine: Beta at 15 Hz carrier=200 vol=0.025\n"),
            std::string::npos);
  // The same message also reaches the library logger at ERROR level, with the audio prefix kept
  // inside the text.
  EXPECT_TRUE(logs.contains("[lumivane_lib::audio][ERROR] [lumivane:audio] " + message));

  // Every later context with a beat tries again.
  testing::internal::CaptureStderr();
  // Writing fails to build an engine too, but the profile still moves to Writing's Alpha band.
  update_beat_for_context(audio, detected(ContextType::Writing));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Creating new engine: Alpha at 10 Hz"),
            std::string::npos);
  EXPECT_EQ(audio.current_profile.get()->beat_type, BeatType::Alpha);
}

TEST(UpdateBeatForContext, CreatesRetunesAndFadesOneEngine) {
  auto alsa = AlsaFixture::with_sink();
  AudioState audio;
  audio.volume.set(0.4f);  // passed on as it is: the sync and the commands bound the state
  audio.carrier_frequency.set(150.5f);
  // Seeds a stale device error so the test can see a successful build clear it.
  audio.last_error.set("Failed to create audio engine: No output device found");

  testing::internal::CaptureStderr();
  update_beat_for_context(audio, detected(ContextType::Coding));
  const std::string err = testing::internal::GetCapturedStderr();
  // The log line carries the state's own carrier and volume; the volume is printed with three
  // decimals, so 0.4 appears as 0.400.
  EXPECT_NE(err.find("Creating new engine: Beta at 15 Hz carrier=150.5 vol=0.400\n"),
            std::string::npos);
  EXPECT_NE(err.find("[lumivane:audio] Engine created successfully\n"), std::string::npos);
  ASSERT_TRUE(audio.engine.lock()->has_value());
  EXPECT_FALSE(audio.last_error.get().has_value());
  EXPECT_TRUE(audio.is_playing.get());
  EXPECT_FALSE(audio.is_paused.get());
  // Combines Coding's band and beat (Beta, 15 Hz) with the carrier and volume taken from the
  // state.
  const BeatProfile coding{15.0f, 150.5f, 0.4f, BeatType::Beta};
  EXPECT_EQ(audio.current_profile.get(), coding);
  // ToneCells is used through ->, so this copy keeps reading the live values of the same engine
  // across the later calls.
  const ToneCells cells = (*audio.engine.lock())->cells();
  EXPECT_EQ(cells.current_volume->get(), 0.4f);  // a new engine starts at full volume

  // A meeting fades it out but keeps it streaming.
  update_beat_for_context(audio, detected(ContextType::Meeting));
  EXPECT_TRUE(audio.engine.lock()->has_value());
  // Only the target drops to zero; the callback then glides the gain down.
  EXPECT_EQ(cells.target_volume->get(), 0.0f);
  EXPECT_FALSE(audio.current_profile.lock()->has_value());
  EXPECT_TRUE(audio.is_playing.get());

  // A following context with a beat retunes the same engine and glides back up.
  update_beat_for_context(audio, detected(ContextType::Writing));
  // The target returns to the state's volume, 0.4, with no new engine built.
  EXPECT_EQ(cells.target_volume->get(), 0.4f);

  // While paused, a context with a beat retunes the engine but keeps it silent.
  audio.is_paused.set(true);
  // Stands in for a pause that has already faded the engine to zero; the volume change to 0.1 lets
  // the retune show up in params.
  cells.target_volume->set(0.0f);
  audio.volume.set(0.1f);
  testing::internal::CaptureStderr();
  update_beat_for_context(audio, detected(ContextType::Relaxation));
  const std::string retune = testing::internal::GetCapturedStderr();
  EXPECT_NE(retune.find("update_beat_for_context: ctx=Relaxation, engine_exists=true\n"),
            std::string::npos);
  EXPECT_NE(retune.find("Reusing engine: Theta at 6 Hz carrier=150.5\n"), std::string::npos);
  // Equal params handles prove that the engine was reused, not rebuilt.
  EXPECT_EQ((*audio.engine.lock())->cells().params, cells.params) << "the same engine was retuned";
  // The new profile takes the new volume 0.1 even though the target stays at zero.
  EXPECT_EQ(cells.params->get(), (BeatProfile{6.0f, 150.5f, 0.1f, BeatType::Theta}));
  EXPECT_EQ(cells.target_volume->get(), 0.0f) << "a detection tick must not undo a pause";
  EXPECT_TRUE(audio.is_paused.get());
}

TEST(UpdateBeatForContext, APausedPlayerWithoutAnEngineOnlyChoosesTheBeat) {
  // A device that works: only the pause keeps the engine from being built.
  auto alsa = AlsaFixture::with_sink();
  AudioState audio;
  audio.is_playing.set(true);
  audio.is_paused.set(true);

  // Coding sets a profile, Meeting clears it and Writing sets it again, so the final profile is
  // Writing's.
  for (const ContextType type : {ContextType::Coding, ContextType::Meeting, ContextType::Writing}) {
    SCOPED_TRACE(context::context_type_name(type));
    testing::internal::CaptureStderr();
    update_beat_for_context(audio, detected(type));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("update_beat_for_context: ctx="), std::string::npos);
    EXPECT_EQ(err.find("Creating new engine"), std::string::npos) << err;
    EXPECT_FALSE(audio.engine.lock()->has_value());
    EXPECT_TRUE(audio.is_paused.get());
    EXPECT_TRUE(audio.is_playing.get());
    EXPECT_FALSE(audio.last_error.get().has_value());
  }
  // Writing's Alpha band at 10 Hz, with the state's default carrier of 200 Hz and volume of 0.025.
  EXPECT_EQ(audio.current_profile.get(), (BeatProfile{10.0f, 200.0f, 0.025f, BeatType::Alpha}));
  // A count of zero samples confirms that no stream was opened on the working sink.
  EXPECT_EQ(alsa->played_sample_count(), 0u) << "nothing was opened, nothing played";
}

}  // namespace
}  // namespace lumivane::audio
