// The playback commands and the status record, against real alsa-lib: the
// test sink for a working device, and configurations without a usable one.
#include "commands/playback_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_state.h"
#include "context/context_types.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/log_capture.h"

namespace lumivane::commands {
namespace {

using audio::AudioState;
using audio::BeatProfile;
using audio::BeatType;
using audio::BinauralEngine;
using context::ContextState;
using context::ContextType;
using test::AlsaFixture;
using test::AlsaSinkOptions;
using test::LogCapture;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Beat 15 Hz, carrier 200 Hz, volume 0.025, Beta. The carrier and volume equal the status defaults
// shown below.
constexpr BeatProfile kCoding{15.0f, 200.0f, 0.025f, BeatType::Beta};

// Line prefixes as LogCapture renders them; kToggleWarn differs only in level.
const std::string kToggleLog = "[lumivane_lib::commands][INFO] [lumivane:audio] toggle_playback";
const std::string kToggleWarn = "[lumivane_lib::commands][WARN] [lumivane:audio] toggle_playback";

// A fresh ContextState each time; the transport states tested here vary only with the audio state.
std::string state_of(AudioState& audio) {
  ContextState context;
  return std::string(transport_state_name(get_status(audio, context).transport_state));
}

// An engine playing the profile, built the way detection builds one.
BinauralEngine start_engine(const BeatProfile& profile) {
  // Needs a working sink fixture alive, since create opens a stream.
  auto engine = BinauralEngine::create(profile);
  EXPECT_TRUE(engine.has_value()) << engine.error();
  return std::move(*engine);
}

// Sets up what a playing engine looks like: an engine, its profile, playing and not paused.
void put_engine(AudioState& audio, const BeatProfile& profile) {
  audio.engine.lock()->emplace(start_engine(profile));
  audio.current_profile.set(profile);
  audio.is_playing.set(true);
  audio.is_paused.set(false);
}

// Both readers require an engine to be present.
float target_volume(AudioState& audio) {
  return (*audio.engine.lock())->cells().target_volume->get();
}
BeatProfile engine_params(AudioState& audio) {
  return (*audio.engine.lock())->cells().params->get();
}

// --- status record ---

TEST(StatusRecord, BeforeAnyDetectionShowsTheDefaults) {
  AudioState audio;
  ContextState context;
  const AudioStatus status = get_status(audio, context);
  EXPECT_EQ(status.transport_state, TransportState::Idle);
  // The exact dump pins key order and float formatting, such as 0.0 and 0.025.
  EXPECT_EQ(
      to_json(status).dump(),
      R"({"context_type":"Ambient","app_name":"","window_title":"","url":null,"beat_type":"None",)"
      R"("beat_frequency":0.0,"volume":0.025,"carrier_frequency":200.0,"is_playing":false,)"
      R"("is_paused":false,"auto_detect_enabled":true,"manual_override":null,"audio_error":null,)"
      R"("transport_state":"idle"})");
}

TEST(StatusRecord, CarriesTheDetectorsResultOverrideAndProfile) {
  AudioState audio;
  ContextState context;
  {
    // The block releases the detector before get_status reads it.
    auto detector = context.detector.lock();
    detector->last_context.set(context::DetectedContext{ContextType::Coding, "code", "main.cpp",
                                                        "https://example.org/a", 17});
    detector->manual_override.set(ContextType::PassiveWatch);
    detector->auto_detect_enabled.set(false);
  }
  audio.current_profile.set(BeatProfile{10.0f, 200.0f, 0.025f, BeatType::Alpha});
  audio.volume.set(0.1f);
  audio.carrier_frequency.set(150.5f);
  audio.is_playing.set(true);
  // An error with no engine and no pause gives the "error" transport state.
  audio.last_error.set("Failed to start audio: No output device found");

  EXPECT_EQ(
      to_json(get_status(audio, context)).dump(),
      R"({"context_type":"Coding","app_name":"code","window_title":"main.cpp",)"
      R"("url":"https://example.org/a","beat_type":"Alpha","beat_frequency":10.0,"volume":0.1,)"
      R"("carrier_frequency":150.5,"is_playing":true,"is_paused":false,"auto_detect_enabled":false,)"
      R"("manual_override":"PassiveWatch","audio_error":"Failed to start audio: No output device found",)"
      R"("transport_state":"error"})");
}

TEST(StatusRecord, TransportStateNames) {
  const std::pair<TransportState, std::string_view> table[] = {
      {TransportState::Idle, "idle"},     {TransportState::Loading, "loading"},
      {TransportState::Ready, "ready"},   {TransportState::Playing, "playing"},
      {TransportState::Paused, "paused"}, {TransportState::Error, "error"},
  };
  for (const auto& [state, name] : table) EXPECT_EQ(transport_state_name(state), name);
}

// Read from the table: paused outranks everything, then error. Next, an engine that is playing
// gives "playing" and one that is not gives "ready". With no engine the state is "idle", whatever
// is_playing says.
TEST(StatusRecord, TransportStateFollowsPauseErrorEngineAndFlags) {
  struct Row {
    bool engine, error, playing, paused;
    std::string_view expected;
  };
  const Row table[] = {
      {false, false, false, false, "idle"},  {false, false, true, false, "idle"},
      {false, false, true, true, "paused"},  {false, true, false, false, "error"},
      {false, true, true, true, "paused"},   {false, false, false, true, "paused"},
      {true, true, true, false, "error"},    {true, false, true, true, "paused"},
      {true, true, true, true, "paused"},    {true, false, false, true, "paused"},
      {true, false, true, false, "playing"}, {true, false, false, false, "ready"},
  };
  auto alsa = AlsaFixture::with_sink();
  // One engine reused across rows so that no row has to build one.
  std::optional<BinauralEngine> spare = start_engine(kCoding);
  AudioState audio;
  for (const Row& row : table) {
    SCOPED_TRACE(::testing::Message() << "engine=" << row.engine << " error=" << row.error
                                      << " playing=" << row.playing << " paused=" << row.paused);
    {
      auto engine = audio.engine.lock();
      // swap moves the engine between audio and spare. Rows with engine=true take it in; rows with
      // false hand it back.
      if (row.engine != engine->has_value()) std::swap(*engine, spare);
    }
    // Any non-empty text marks an error.
    audio.last_error.set(row.error ? std::optional<std::string>("boom") : std::nullopt);
    audio.is_playing.set(row.playing);
    audio.is_paused.set(row.paused);
    EXPECT_EQ(state_of(audio), row.expected);
  }
}

// --- volume and carrier ---

TEST(SetVolume, ClampsStoresAndMovesOnlyTheEnginesTarget) {
  // Volume clamps to the range 0 to 0.25: -1 becomes 0 and 0.3 becomes 0.25.
  const std::pair<float, float> table[] = {
      {-1.0f, 0.0f}, {0.3f, 0.25f}, {0.1f, 0.1f}, {0.25f, 0.25f}};
  auto alsa = AlsaFixture::with_sink();
  for (const auto& [given, stored] : table) {
    SCOPED_TRACE(given);
    // Without an engine the volume is only stored, and the status reports it.
    AudioState without_engine;
    set_volume(given, without_engine);
    EXPECT_EQ(without_engine.volume.get(), stored);
    ContextState context;
    EXPECT_EQ(get_status(without_engine, context).volume, stored);

    AudioState audio;
    put_engine(audio, kCoding);
    set_volume(given, audio);
    EXPECT_EQ(audio.volume.get(), stored);
    EXPECT_EQ(target_volume(audio), stored);
    EXPECT_EQ(engine_params(audio), kCoding) << "the tone keeps its own volume";
    EXPECT_EQ(audio.current_profile.get(), kCoding);
  }
}

TEST(SetCarrierFrequency, ClampsAndStoresWithoutAnEngine) {
  // Carrier clamps to the range 100 to 400 Hz: 50 becomes 100 and 1000 becomes 400.
  const std::pair<float, float> table[] = {{50.0f, 100.0f}, {1000.0f, 400.0f}, {250.0f, 250.0f}};
  for (const auto& [given, stored] : table) {
    SCOPED_TRACE(given);
    AudioState audio;
    audio.current_profile.set(kCoding);
    set_carrier_frequency(given, audio);
    EXPECT_EQ(audio.carrier_frequency.get(), stored);
    EXPECT_EQ(audio.current_profile.get(), kCoding) << "waits for the next profile";
  }
}

TEST(SetCarrierFrequency, RetunesTheEngineAndItsProfile) {
  auto alsa = AlsaFixture::with_sink();
  AudioState audio;
  put_engine(audio, kCoding);
  set_volume(0.1f, audio);

  // With an engine, the clamped 400 Hz is written into both the current profile and the engine's
  // params.
  set_carrier_frequency(1000.0f, audio);
  const BeatProfile retuned{15.0f, 400.0f, 0.025f, BeatType::Beta};
  EXPECT_EQ(audio.carrier_frequency.get(), 400.0f);
  EXPECT_EQ(audio.current_profile.get(), retuned);
  EXPECT_EQ(engine_params(audio), retuned);
  // The retune resends the whole profile, so the 0.1 set above is replaced by the profile's 0.025.
  EXPECT_EQ(target_volume(audio), 0.025f) << "the profile's volume returns with the retune";

  // An engine without a current profile (a silent context) keeps its tone.
  audio.current_profile.set(std::nullopt);
  // With no profile, only the stored carrier changes; the engine keeps 400 Hz.
  set_carrier_frequency(120.0f, audio);
  EXPECT_EQ(audio.carrier_frequency.get(), 120.0f);
  EXPECT_EQ(engine_params(audio), retuned);
}

// --- toggle_playback ---

TEST(TogglePlayback, FromPlayingPausesThenResumesTheSameEngine) {
  auto alsa = AlsaFixture::with_sink();
  LogCapture logs;
  AudioState audio;
  put_engine(audio, kCoding);
  // Keeping the params handle lets the test check later that resume reused this engine.
  const auto params = (*audio.engine.lock())->cells().params;

  EXPECT_EQ(toggle_playback(audio), false);
  // Pause glides the target to zero but keeps the engine and is_playing true.
  EXPECT_EQ(target_volume(audio), 0.0f);
  EXPECT_TRUE(audio.is_playing.get());
  EXPECT_TRUE(audio.is_paused.get());
  EXPECT_EQ(state_of(audio), "paused");

  // The volume moved while paused, the tone still holds another: resume
  // glides to the volume in use, the tone's own is replaced by it.
  params->lock()->volume = 0.05f;
  audio.volume.set(0.2f);
  EXPECT_EQ(toggle_playback(audio), true);
  EXPECT_EQ(target_volume(audio), 0.2f);
  EXPECT_EQ(engine_params(audio).volume, 0.2f);
  EXPECT_EQ((*audio.engine.lock())->cells().params, params) << "no new engine";
  EXPECT_TRUE(audio.is_playing.get());
  EXPECT_FALSE(audio.is_paused.get());
  EXPECT_EQ(state_of(audio), "playing");

  // Each toggle logs its inputs, the branch taken and the result, in that order.
  EXPECT_EQ(logs.messages(),
            (std::vector<std::string>{
                kToggleLog + ": was_playing=true was_paused=false engine=true profile=true",
                kToggleLog + " → paused (fade_out)",
                kToggleLog + " → result=false",
                kToggleLog + ": was_playing=true was_paused=true engine=true profile=true",
                kToggleLog + " → resume (fade_in)",
                kToggleLog + " → result=true",
            }));
}

TEST(TogglePlayback, PauseWithoutAnEngineOnlySetsTheFlag) {
  // No device is needed: the pause path never builds an engine.
  auto alsa = AlsaFixture::without_device();
  for (const bool with_error : {false, true}) {
    SCOPED_TRACE(with_error);
    LogCapture logs;
    AudioState audio;
    audio.is_playing.set(true);
    if (with_error) audio.last_error.set("earlier");

    EXPECT_EQ(toggle_playback(audio), false);
    EXPECT_TRUE(audio.is_playing.get());
    EXPECT_TRUE(audio.is_paused.get());
    EXPECT_FALSE(audio.engine.lock()->has_value());
    // The pause outranks the error, which the record still carries.
    ContextState context;
    const AudioStatus status = get_status(audio, context);
    EXPECT_EQ(status.transport_state, TransportState::Paused);
    EXPECT_EQ(status.audio_error,
              with_error ? std::optional<std::string>("earlier") : std::nullopt);
    EXPECT_THAT(logs.messages(), Contains(kToggleWarn + " → pause requested but no engine"));
    EXPECT_THAT(logs.messages(), Contains(kToggleLog + " → result=false"));
  }
}

TEST(TogglePlayback, NothingToPlayStillAnswersTrue) {
  auto alsa = AlsaFixture::with_sink();
  for (const bool with_error : {false, true}) {
    SCOPED_TRACE(with_error);
    LogCapture logs;
    AudioState audio;
    audio.is_paused.set(true);
    if (with_error) audio.last_error.set("earlier");

    // With neither engine nor profile, play still answers true. It sets the flags and keeps any
    // earlier error, so the state reads "error" or "idle".
    EXPECT_EQ(toggle_playback(audio), true);
    EXPECT_TRUE(audio.is_playing.get());
    EXPECT_FALSE(audio.is_paused.get());
    EXPECT_FALSE(audio.engine.lock()->has_value());
    EXPECT_EQ(audio.last_error.get(),
              with_error ? std::optional<std::string>("earlier") : std::nullopt);
    EXPECT_EQ(state_of(audio), with_error ? "error" : "idle");
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{
                  kToggleLog + ": was_playing=false was_paused=true engine=false profile=false",
                  kToggleWarn + " → play requested but no engine and no profile",
                  kToggleLog + " → result=true",
              }));
  }
}

TEST(TogglePlayback, BuildsFromTheProfileAtTheCurrentVolumeAndCarrier) {
  auto alsa = AlsaFixture::with_sink();
  LogCapture logs;
  AudioState audio;
  audio.current_profile.set(kCoding);
  audio.volume.set(0.1f);
  // The values in use, not the profile's 200 Hz and 0.025, are what the engine is built with.
  audio.carrier_frequency.set(150.5f);
  audio.last_error.set("Failed to create audio engine: No output device found");

  EXPECT_EQ(toggle_playback(audio), true);
  ASSERT_TRUE(audio.engine.lock()->has_value());
  const BeatProfile built{15.0f, 150.5f, 0.1f, BeatType::Beta};
  EXPECT_EQ(engine_params(audio), built);
  // The new engine starts at full volume instead of gliding from zero.
  EXPECT_EQ((*audio.engine.lock())->cells().current_volume->get(), 0.1f) << "audible at once";
  EXPECT_EQ(audio.current_profile.get(), kCoding) << "the profile is left as it was";
  // A successful build clears the earlier error.
  EXPECT_FALSE(audio.last_error.get().has_value());
  EXPECT_TRUE(audio.is_playing.get());
  EXPECT_FALSE(audio.is_paused.get());
  EXPECT_EQ(state_of(audio), "playing");
  EXPECT_EQ(logs.messages(),
            (std::vector<std::string>{
                kToggleLog + ": was_playing=false was_paused=false engine=false profile=true",
                kToggleLog + " → creating engine from profile: Beta 15Hz vol=0.100",
                kToggleLog + " → engine created ok",
                kToggleLog + " → result=true",
            }));
}

TEST(TogglePlayback, AFailedBuildIsReportedUntilABuildSucceeds) {
  struct Row {
    const char* name;
    std::function<std::unique_ptr<AlsaFixture>()> fixture;
    std::string error_start;
  };
  const Row table[] = {
      {"no device", [] { return AlsaFixture::without_device(); },
       "Failed to start audio: No output device found"},
      {"broken config", [] { return AlsaFixture::with_broken_config(); },
       "Failed to start audio: Failed to get default config: "},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    auto alsa = row.fixture();
    AudioState audio;
    audio.current_profile.set(kCoding);
    audio.is_playing.set(true);
    audio.is_paused.set(true);

    // Declared outside the block so the answer stays usable after the log capture ends.
    std::expected<bool, std::string> answer;
    {
      LogCapture logs;
      answer = toggle_playback(audio);
      ASSERT_FALSE(answer.has_value());
      EXPECT_THAT(answer.error(), ::testing::StartsWith(row.error_start));
      EXPECT_THAT(logs.messages(),
                  Contains("[lumivane_lib::commands][ERROR] [lumivane:audio] toggle_playback → " +
                           answer.error()));
      // A failed build logs its error and returns before any "result=" line.
      EXPECT_THAT(logs.messages(), Not(Contains(HasSubstr("result="))));
    }
    EXPECT_EQ(audio.last_error.get(), answer.error());
    // Failure clears both flags but keeps the profile for the next attempt.
    EXPECT_FALSE(audio.is_playing.get());
    EXPECT_FALSE(audio.is_paused.get());
    EXPECT_FALSE(audio.engine.lock()->has_value());
    EXPECT_EQ(audio.current_profile.get(), kCoding);
    ContextState context;
    const AudioStatus status = get_status(audio, context);
    EXPECT_EQ(status.transport_state, TransportState::Error);
    EXPECT_EQ(status.audio_error, answer.error());
    EXPECT_FALSE(status.is_playing);

    // Once a device is there, the next toggle builds and the error goes.
    alsa.reset();
    alsa = AlsaFixture::with_sink();
    EXPECT_EQ(toggle_playback(audio), true);
    // The retried build succeeds and the stored error is gone from the record.
    EXPECT_FALSE(get_status(audio, context).audio_error.has_value());
    EXPECT_EQ(state_of(audio), "playing");
    audio.engine.lock()->reset();  // closed before its fixture goes
  }
}

// --- ping_audio ---

std::string sink_name(const ::testing::TestParamInfo<AlsaSinkOptions>& param) {
  // For example {2 channels, 48000} gives "2ch_48000Hz".
  return std::to_string(param.param.channels) + "ch_" + std::to_string(param.param.rate) + "Hz";
}

class PingAudio : public ::testing::TestWithParam<AlsaSinkOptions> {};

TEST_P(PingAudio, NamesTheDefaultDeviceAndItsConfiguration) {
  auto alsa = AlsaFixture::with_sink(GetParam());
  LogCapture logs;
  AudioState audio;
  ContextState context;
  const std::string before = to_json(get_status(audio, context)).dump();

  // For the first sink this reads "default at 48000 Hz / 2 ch".
  const std::string expected = "default at " + std::to_string(GetParam().rate) + " Hz / " +
                               std::to_string(GetParam().channels) + " ch";
  EXPECT_EQ(ping_audio(), expected);
  EXPECT_EQ(ping_audio(), expected) << "the same answer while the device is unchanged";
  const std::string line =
      "[lumivane_lib::commands][INFO] [lumivane:transport] ping_audio → " + expected;
  // One INFO line per call. The status record is unchanged, since pinging does not touch the audio
  // state.
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{line, line}));
  EXPECT_EQ(to_json(get_status(audio, context)).dump(), before);
}

INSTANTIATE_TEST_SUITE_P(Sinks, PingAudio,
                         ::testing::Values(AlsaSinkOptions{.channels = 2, .rate = 48000},
                                           AlsaSinkOptions{.channels = 1, .rate = 44100}),
                         sink_name);

TEST(PingAudioFailure, NoDeviceOrUnreadableConfigAnswerAnErrorAndLogNothing) {
  {
    auto alsa = AlsaFixture::without_device();
    LogCapture logs;
    EXPECT_EQ(
        ping_audio(),
        std::unexpected(std::string("No output device found. Connect speakers or headphones.")));
    // Failures are answered but not logged.
    EXPECT_TRUE(logs.lines().empty());
  }
  {
    auto alsa = AlsaFixture::with_broken_config();
    LogCapture logs;
    const auto answer = ping_audio();
    ASSERT_FALSE(answer.has_value());
    EXPECT_THAT(answer.error(), ::testing::StartsWith("Failed to get audio config: "));
    // The broken-config error carries a detail after its fixed prefix.
    EXPECT_GT(answer.error().size(), std::string_view("Failed to get audio config: ").size());
    EXPECT_TRUE(logs.lines().empty());
  }
}

}  // namespace
}  // namespace lumivane::commands
