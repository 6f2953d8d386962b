// The core set-up against real files and real alsa-lib: the audio probe, the
// data directory and database, registration, and the start-up sync of the
// stored preferences.
#include "commands/core_setup.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_state.h"
#include "audio/diagnostic_log.h"
#include "audio/tone_analysis.h"
#include "commands/playback_commands.h"
#include "context/context_types.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_locale.h"
#include "storage/preferences.h"
#include "storage/storage_state.h"

namespace lumivane::commands {
namespace {

using audio::AudioState;
using audio::BeatProfile;
using audio::BeatType;
using context::ContextState;
using storage::StorageState;
using test::AlsaFixture;
using test::LogCapture;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The last line set-up logs once the stored safety notice is accepted. It is written whether or
// not an engine could be built, so the tests look for it both with and without a device.
constexpr char kAutoStartLine[] =
    "[lumivane_lib][INFO] [lumivane:audio] Startup: engine auto-start attempted (safety accepted)";

// Writes preferences into a database that set-up then finds already there.
void store_prefs(const std::filesystem::path& dir,
                 const std::vector<std::pair<std::string, std::string>>& prefs) {
  // Opens the database at the file name set-up looks for, so set-up later finds these rows already
  // stored. A failed ASSERT here returns only from this helper, not from the calling test.
  auto storage = StorageState::open(dir / storage::kDatabaseFileName);
  ASSERT_TRUE(storage.has_value()) << storage.error();
  // The lock is declared after the storage, so it is released before the storage closes on return.
  // The file is then free for set-up to open.
  const auto db = (*storage)->connection().lock();
  for (const auto& [key, value] : prefs)
    ASSERT_TRUE(storage::set_pref(*db, key, value).has_value());
}

// --- log_audio_probe ---

TEST(LogAudioProbe, ReportsHostDeviceAndConfiguration) {
  // The sink's two channels and 44100 Hz are the numbers the third line must report, along with
  // the F32 sample format.
  auto alsa = AlsaFixture::with_sink({.channels = 2, .rate = 44100});
  LogCapture logs;
  log_audio_probe();
  EXPECT_THAT(
      logs.messages(),
      ElementsAre("[lumivane_lib][INFO] [lumivane:startup] audio host: Alsa",
                  "[lumivane_lib][INFO] [lumivane:startup] default output device: default",
                  "[lumivane_lib][INFO] [lumivane:startup] config: 44100 Hz, 2 channels, F32"));
}

// With no device the probe stops after the host line: an error line takes the place of both the
// device line and the config line.
TEST(LogAudioProbe, ReportsAMissingDevice) {
  auto alsa = AlsaFixture::without_device();
  LogCapture logs;
  log_audio_probe();
  EXPECT_THAT(logs.messages(),
              ElementsAre("[lumivane_lib][INFO] [lumivane:startup] audio host: Alsa",
                          "[lumivane_lib][ERROR] [lumivane:startup] NO OUTPUT DEVICE FOUND — audio "
                          "will not work!"));
}

// Here the device is named but reading its configuration fails. Only the start of the error line
// and the device name inside it are fixed, since the rest is alsa-lib's own text.
TEST(LogAudioProbe, ReportsAnUnreadableConfiguration) {
  auto alsa = AlsaFixture::with_broken_config();
  LogCapture logs;
  log_audio_probe();
  const auto messages = logs.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "[lumivane_lib][INFO] [lumivane:startup] audio host: Alsa");
  EXPECT_EQ(messages[1], "[lumivane_lib][INFO] [lumivane:startup] default output device: default");
  EXPECT_THAT(
      messages[2],
      StartsWith("[lumivane_lib][ERROR] [lumivane:startup] failed to get default config: "));
  EXPECT_THAT(messages[2], HasSubstr("default"));
}

// --- setup_core_states ---

TEST(SetupCoreStates, FirstRunCreatesTheDirectoryAndDatabase) {
  auto alsa = AlsaFixture::with_sink();
  TempDir temp;
  // Three directory levels that do not exist yet: set-up has to create the whole chain before it
  // can place the database in it.
  const std::filesystem::path dir = temp.path() / "nested" / "deeper" / "data";
  LogCapture logs;
  StateRegistry registry;

  ASSERT_TRUE(setup_core_states(registry, dir).has_value());

  // A first run leaves two files behind: the database and the audio diagnostic file.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "lumivane.db"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / audio::kDiagnosticFileName));
  ASSERT_NE(registry.try_get<StorageState>(), nullptr);
  ASSERT_NE(registry.try_get<ContextState>(), nullptr);
  AudioState* audio = registry.try_get<AudioState>();
  ASSERT_NE(audio, nullptr);
  // With nothing stored, the audio state keeps its initial volume of 0.025 and carrier of 200 Hz.
  EXPECT_EQ(audio->volume.get(), 0.025f);
  EXPECT_EQ(audio->carrier_frequency.get(), 200.0f);
  // No stored acceptance means no engine and no profile, and the sync line is the only log line.
  EXPECT_FALSE(audio->engine.lock()->has_value()) << "the safety notice was never accepted";
  EXPECT_FALSE(audio->current_profile.lock()->has_value());
  EXPECT_THAT(
      logs.messages(),
      ElementsAre(
          "[lumivane_lib][INFO] [lumivane:audio] Startup sync: volume=0.025 carrier=200 Hz"));
  // The schema is in place.
  const auto prefs = storage::get_prefs(*registry.try_get<StorageState>()->connection().lock());
  // Reading the empty tables gives the default preferences, which shows the schema was created.
  EXPECT_EQ(prefs, storage::UserPrefs{});
}

TEST(SetupCoreStates, AcceptedSafetyCopiesStoredValuesAndStartsAmbient) {
  struct Row {
    const char* name;
    std::function<std::unique_ptr<AlsaFixture>()> fixture;
    bool engine_expected;
  };
  // The same stored preferences are used with and without a device. Without one the engine fails
  // to build, so playback stays off and an error is recorded.
  const Row table[] = {
      {"with a device", [] { return AlsaFixture::with_sink(); }, true},
      {"without a device", [] { return AlsaFixture::without_device(); }, false},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    auto alsa = row.fixture();
    TempDir dir;
    store_prefs(
        dir.path(),
        {{"safety_warning_accepted", "true"}, {"volume", "0.2"}, {"carrier_frequency", "150.5"}});
    LogCapture logs;
    StateRegistry registry;

    ASSERT_TRUE(setup_core_states(registry, dir.path()).has_value());

    AudioState& audio = *registry.try_get<AudioState>();
    EXPECT_EQ(audio.volume.get(), 0.2f);
    EXPECT_EQ(audio.carrier_frequency.get(), 150.5f);
    // Ambient is 10 Hz Alpha, built from the stored carrier of 150.5 and volume of 0.2 rather than
    // the initial values.
    const BeatProfile ambient{10.0f, 150.5f, 0.2f, BeatType::Alpha};
    EXPECT_EQ(audio.current_profile.get(), ambient);
    EXPECT_EQ(audio.engine.lock()->has_value(), row.engine_expected);
    EXPECT_EQ(audio.is_playing.get(), row.engine_expected);
    EXPECT_EQ(audio.last_error.get().has_value(), !row.engine_expected);
    if (row.engine_expected) {
      EXPECT_EQ((*audio.engine.lock())->cells().params->get(), ambient);
    }

    const auto messages = logs.messages();
    // The sync line writes the volume with three decimals (0.2 becomes "0.200") and the carrier in
    // its short form (150.5 stays "150.5").
    const auto sync = std::find(
        messages.begin(), messages.end(),
        "[lumivane_lib][INFO] [lumivane:audio] Startup sync: volume=0.200 carrier=150.5 Hz");
    ASSERT_NE(sync, messages.end());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kAutoStartLine)
        << "written after the sync line, whatever the engine did";
    // The engine is closed here, while this row's ALSA fixture still exists.
    audio.engine.lock()->reset();  // closed before its fixture goes
  }
}

// A decimal-comma locale (de_DE, tr_TR) changes neither how stored numbers
// read ("0.2" is not 0) nor how the sync line writes them ("0.200", not
// "0,200").
class SetupCoreStatesInLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(SetupCoreStatesInLocale, StoredNumbersReadAndLogWithAPoint) {
  auto locale = test::ScopedLocale::use(GetParam());
  // A locale the system lacks skips the case rather than failing it.
  if (!locale) GTEST_SKIP() << locale.error();
  auto alsa = AlsaFixture::with_sink();
  TempDir dir;
  store_prefs(dir.path(), {{"volume", "0.2"}, {"carrier_frequency", "150.5"}});
  LogCapture logs;
  StateRegistry registry;

  ASSERT_TRUE(setup_core_states(registry, dir.path()).has_value());

  AudioState& audio = *registry.try_get<AudioState>();
  EXPECT_EQ(audio.volume.get(), 0.2f);
  EXPECT_EQ(audio.carrier_frequency.get(), 150.5f);
  EXPECT_THAT(
      logs.messages(),
      ElementsAre(
          "[lumivane_lib][INFO] [lumivane:audio] Startup sync: volume=0.200 carrier=150.5 Hz"));
}

// Both locales use a decimal comma. LocaleTestName gives each instance its name.
INSTANTIATE_TEST_SUITE_P(Locales, SetupCoreStatesInLocale,
                         ::testing::Values("de_DE.UTF-8", "tr_TR.UTF-8"), test::LocaleTestName());

// A stored row may hold anything; the player takes it within the bounds the
// volume and carrier commands enforce, a value that is not finite as absent.
// The row stays as it is; the sync line and the status show the value in use,
// and the tone the sink receives is capped and finite.
TEST(SetupCoreStates, StoredValuesAreUsedWithinTheCommandsBounds) {
  struct Row {
    const char* volume;
    const char* carrier;
    float volume_used;
    float carrier_used;
    const char* line;
  };
  // Volume is bounded to 0–0.25 and carrier to 100–400. For example, "10" becomes 0.25 and "50"
  // becomes 100. NaN and the infinities fall back to 0.025 and 200, and so does "1e39", which lies
  // beyond a float's range.
  const Row table[] = {
      {"10", "30000", 0.25f, 400.0f, "volume=0.250 carrier=400 Hz"},
      {"nan", "nan", 0.025f, 200.0f, "volume=0.025 carrier=200 Hz"},
      {"inf", "-inf", 0.025f, 200.0f, "volume=0.025 carrier=200 Hz"},
      {"-infinity", "1e39", 0.025f, 200.0f, "volume=0.025 carrier=200 Hz"},
      {"-1", "50", 0.0f, 100.0f, "volume=0.000 carrier=100 Hz"},
      {"0.25", "400", 0.25f, 400.0f, "volume=0.250 carrier=400 Hz"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(std::string(row.volume) + " / " + row.carrier);
    // A fresh sink for each row, so the played samples belong to this start alone.
    auto alsa = AlsaFixture::with_sink();  // a fresh raw file for each start
    TempDir dir;
    store_prefs(dir.path(), {{"safety_warning_accepted", "true"},
                             {"volume", row.volume},
                             {"carrier_frequency", row.carrier}});
    LogCapture logs;
    StateRegistry registry;

    ASSERT_TRUE(setup_core_states(registry, dir.path()).has_value());

    AudioState& audio = *registry.try_get<AudioState>();
    EXPECT_EQ(audio.volume.get(), row.volume_used);
    EXPECT_EQ(audio.carrier_frequency.get(), row.carrier_used);
    // A default context state exists only so that get_status can report the values the audio state
    // uses.
    ContextState context;
    const AudioStatus status = get_status(audio, context);
    EXPECT_EQ(status.volume, row.volume_used);
    EXPECT_EQ(status.carrier_frequency, row.carrier_used);
    EXPECT_TRUE(logs.contains(std::string("[lumivane_lib][INFO] [lumivane:audio] Startup sync: ") +
                              row.line));
    {
      const auto db = registry.try_get<StorageState>()->connection().lock();
      // The clamped value is applied in memory only; the stored text is read back unchanged.
      EXPECT_EQ(db->execAndGet("SELECT value FROM user_prefs WHERE key = 'volume'").getString(),
                row.volume)
          << "the stored row is left as it is";
      EXPECT_EQ(db->execAndGet("SELECT value FROM user_prefs WHERE key = 'carrier_frequency'")
                    .getString(),
                row.carrier);
    }

    ASSERT_TRUE(audio.engine.lock()->has_value()) << audio.last_error.get().value_or("");
    // Lets the stream run for a while; resetting the engine then closes the stream, so every
    // played sample is in the sink.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    audio.engine.lock()->reset();  // closes the stream: the sink holds all it played
    const std::vector<float> all = alsa->played_samples();
    // At least 9,600 interleaved samples, which is 4,800 per channel with two channels.
    ASSERT_GE(all.size(), 2u * 4800u) << "less than 0.1 s reached the sink";
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](float s) { return std::isfinite(s); }))
        << "a sample that is not finite";
    // The peak may not exceed the volume in use, apart from float rounding. For a non-zero volume
    // it must also reach 90% of it. At volume 0 only the upper bound and finiteness are checked.
    EXPECT_LE(test::peak(all), row.volume_used + 1e-6f);
    if (row.volume_used > 0.0f) {
      EXPECT_GT(test::peak(all), 0.9f * row.volume_used) << "the tone is not audible";
      // Ambient is Alpha 10 Hz: the left ear hears carrier − 5 Hz.
      const std::vector<float> left = test::channel_of(all, alsa->channels(), 0);
      // The last 4,800 left-channel samples are searched within ±20 Hz of the carrier. For a
      // carrier of 400 the strongest frequency must be 395 ± 1 Hz.
      const std::span<const float> last_part = std::span(left).last(4800);
      EXPECT_NEAR(test::strongest_frequency(last_part, alsa->rate(), row.carrier_used - 20.0,
                                            row.carrier_used + 20.0),
                  row.carrier_used - 5.0, 1.0);
    }
  }
}

// This layout has no key column. Set-up still succeeds, but the sync only logs a warning that
// names the key, and the initial values stay in force.
TEST(SetupCoreStates, UnreadablePreferencesKeepTheInitialValues) {
  auto alsa = AlsaFixture::with_sink();
  TempDir dir;
  {
    // A table of that name with another layout survives the schema's
    // IF NOT EXISTS, and reading it fails.
    SQLite::Database db((dir.path() / "lumivane.db").string(),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE user_prefs (name TEXT)");
    db.exec("INSERT INTO user_prefs VALUES ('safety_warning_accepted')");
  }
  LogCapture logs;
  StateRegistry registry;

  ASSERT_TRUE(setup_core_states(registry, dir.path()).has_value());

  AudioState& audio = *registry.try_get<AudioState>();
  EXPECT_EQ(audio.volume.get(), 0.025f);
  EXPECT_EQ(audio.carrier_frequency.get(), 200.0f);
  // The table does hold a safety row, yet no engine starts, because the preferences could not be
  // read at all.
  EXPECT_FALSE(audio.engine.lock()->has_value());
  const auto messages = logs.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0],
              StartsWith("[lumivane_lib][WARN] [lumivane:audio] Startup sync failed: "));
  EXPECT_THAT(messages[0], HasSubstr("key"));
}

// A row another program stored as a BLOB or as ill-formed UTF-8 leaves the
// rest of the preferences in force: the accepted notice still starts the tone.
TEST(SetupCoreStates, AnUnreadablePreferenceStillStartsTheTone) {
  // The carrier row is a BLOB, so it is read as absent and 200 Hz stays in force. The stored
  // volume and the acceptance still apply, and the tone starts.
  auto alsa = AlsaFixture::with_sink();
  TempDir dir;
  store_prefs(dir.path(), {{"safety_warning_accepted", "true"}, {"volume", "0.2"}});
  {
    SQLite::Database db((dir.path() / "lumivane.db").string(), SQLite::OPEN_READWRITE);
    db.exec(
        "INSERT INTO user_prefs VALUES ('theme', x'00ff'), ('carrier_frequency', x'313530'), "
        "('language', CAST(x'c0af' AS TEXT))");
  }
  LogCapture logs;
  StateRegistry registry;

  ASSERT_TRUE(setup_core_states(registry, dir.path()).has_value());

  AudioState& audio = *registry.try_get<AudioState>();
  EXPECT_EQ(audio.volume.get(), 0.2f);
  EXPECT_EQ(audio.carrier_frequency.get(), 200.0f);
  EXPECT_TRUE(audio.engine.lock()->has_value()) << audio.last_error.get().value_or("");
  EXPECT_TRUE(audio.is_playing.get());
  EXPECT_TRUE(logs.contains(
      "[lumivane_lib][INFO] [lumivane:audio] Startup sync: volume=0.200 carrier=200 Hz"));
  EXPECT_TRUE(logs.contains(kAutoStartLine));
  audio.engine.lock()->reset();  // closed before its fixture goes
}

TEST(SetupCoreStates, AnUnopenableDatabaseReturnsTheStorageError) {
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> spoil;
  };
  // Two ways to make the database file unopenable: a directory in its place, or a file whose
  // content is not a database.
  const Row table[] = {
      {"a directory in its place",
       [](const std::filesystem::path& db) { std::filesystem::create_directory(db); }},
      {"not a database",
       [](const std::filesystem::path& db) {
         std::ofstream(db)
             << "this is plain text and certainly not a SQLite database file at all\n";
       }},
  };
  auto alsa = AlsaFixture::without_device();
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::filesystem::path db = dir.path() / "lumivane.db";
    row.spoil(db);
    // Opening the file directly gives the error that set-up must pass on unchanged.
    const auto direct = StorageState::open(db);
    ASSERT_FALSE(direct.has_value());

    StateRegistry registry;
    const auto result = setup_core_states(registry, dir.path());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), direct.error());
    // A storage failure stops set-up before anything is registered, including the audio state.
    EXPECT_EQ(registry.try_get<StorageState>(), nullptr) << "nothing is registered";
    EXPECT_EQ(registry.try_get<AudioState>(), nullptr);
  }
}

TEST(SetupCoreStates, ASecondCallKeepsTheFirstObjects) {
  // Without a device, neither call can start an engine, so only the registered objects and the
  // sync are compared.
  auto alsa = AlsaFixture::without_device();
  TempDir dir;
  StateRegistry registry;
  ASSERT_TRUE(setup_core_states(registry, dir.path()).has_value());
  StorageState* storage = registry.try_get<StorageState>();
  AudioState* audio = registry.try_get<AudioState>();
  ContextState* context = registry.try_get<ContextState>();
  // Set between the two calls to show that the second call does not replace the audio state.
  audio->is_paused.set(true);

  store_prefs(dir.path(), {{"volume", "0.125"}});
  // The second call reuses each registered object. It runs the sync again, picking up the newly
  // stored volume of 0.125.
  ASSERT_TRUE(setup_core_states(registry, dir.path()).has_value());

  EXPECT_EQ(registry.try_get<StorageState>(), storage);
  EXPECT_EQ(registry.try_get<AudioState>(), audio);
  EXPECT_EQ(registry.try_get<ContextState>(), context);
  EXPECT_TRUE(audio->is_paused.get());
  EXPECT_EQ(audio->volume.get(), 0.125f) << "the sync ran again into the first audio state";
}

}  // namespace
}  // namespace lumivane::commands
