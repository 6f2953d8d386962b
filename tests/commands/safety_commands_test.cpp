// The safety and session commands against a real SQLite file in a temporary
// directory, and real alsa-lib through the ALSA fixture for the stop.
#include "commands/safety_commands.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_state.h"
#include "audio/beat_profile.h"
#include "audio/binaural.h"
#include "commands/context_commands.h"
#include "commands/core_setup.h"
#include "commands/playback_commands.h"
#include "commands/safety_state.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/manual_clock.h"
#include "fixtures/output_threads.h"
#include "fixtures/recording_app.h"
#include "fixtures/temp_dir.h"
#include "storage/preferences.h"
#include "storage/storage_state.h"

namespace lumivane::commands {
namespace {

using audio::AudioState;
using storage::StorageState;
using test::AlsaFixture;
using test::LogCapture;
using test::ManualClock;
using test::output_thread_count;
using test::RecordingApp;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using Json = nlohmann::ordered_json;
using Rows = std::vector<std::pair<std::string, std::string>>;

constexpr char kGammaLine[] = "[lumivane_lib::commands][INFO] Gamma band enabled";
constexpr char kStopLine[] =
    "[lumivane_lib::commands][WARN] Discomfort stop triggered — 24h cooldown activated";

// Opens the database file, records a non-fatal failure with the error text if that fails, and
// returns null then, so callers can ASSERT on the pointer. The fixtures and the restart test
// reopen the same file through it.
std::unique_ptr<StorageState> open_storage(const std::filesystem::path& file) {
  auto opened = StorageState::open(file);
  EXPECT_TRUE(opened.has_value()) << opened.error();
  return opened ? std::move(*opened) : nullptr;
}

// Gives each test its own database file in a temporary directory, plus fresh audio and safety
// state, a recording app and a manual clock. Members are built in declaration order and destroyed
// in reverse. So the ALSA fixture exists before everything else and goes last, and storage_ is
// closed before dir_ removes its directory.
class SafetyCommands : public ::testing::Test {
 protected:
  // ForeignPrefsLayout seeds the file first and then calls this, so the storage must be opened
  // here rather than in a member initializer.
  void SetUp() override {
    storage_ = open_storage(db_file());
    ASSERT_NE(storage_, nullptr);
  }

  // Derived from dir_ on each call, so reopening after storage_.reset() reaches the very same
  // file.
  [[nodiscard]] std::filesystem::path db_file() const { return dir_.path() / "lumivane.db"; }

  // Runs SQL of the test's own on the program's connection.
  void exec(const std::string& sql) { storage_->connection().lock()->exec(sql); }

  // Holds the connection lock once for all pairs. A failed write ends this helper with a fatal
  // failure at that pair.
  void store(const Rows& prefs) {
    const auto db = storage_->connection().lock();
    for (const auto& [key, value] : prefs)
      ASSERT_TRUE(storage::set_pref(*db, key, value).has_value());
  }

  // Every stored preference, by key.
  Rows stored_prefs() {
    const auto db = storage_->connection().lock();
    // Rows come back sorted by key, so expected Rows literals must list keys alphabetically, e.g.
    // safety_ack_timestamp, safety_ack_version, safety_warning_accepted.
    SQLite::Statement query(*db, "SELECT key, value FROM user_prefs ORDER BY key");
    Rows rows;
    while (query.executeStep())
      rows.emplace_back(query.getColumn(0).getString(), query.getColumn(1).getString());
    return rows;
  }

  // On an error this records the failure and returns a default SafetyStatus, so the assertions
  // that follow still run.
  SafetyStatus status() {
    auto answer = get_safety_status(safety_, *storage_, clock_);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(SafetyStatus{});
  }

  // Sets the two flags directly without building an engine; the session tests drive tick_session
  // through these flags alone.
  void play(bool playing, bool paused) {
    audio_.is_playing.set(playing);
    audio_.is_paused.set(paused);
  }

  // No output device: nothing in these tests may start a stream by accident.
  std::unique_ptr<AlsaFixture> alsa_ = AlsaFixture::without_device();
  TempDir dir_;
  std::unique_ptr<StorageState> storage_;
  AudioState audio_;
  SafetyState safety_;
  RecordingApp app_;
  // Starts at ManualClock::kDefaultUnixMs, which the failed-write test reads back as the
  // acknowledgement timestamp.
  ManualClock clock_;
};

// --- Records ------------------------------------------------------------------

TEST(SafetyRecords, JsonFormsKeepTheirKeyOrder) {
  // The JSON key order differs from the field order here: accepted comes first and app_version
  // last. A negative timestamp is written unchanged.
  const SafetyAck ack{.app_version = "0.2.14",
                      .timestamp = -1,
                      .accepted = false,
                      .read_and_understood = true,
                      .no_listed_conditions = false};
  EXPECT_EQ(
      to_json(ack).dump(),
      R"({"accepted":false,"read_and_understood":true,"no_listed_conditions":false,"timestamp":-1,)"
      R"("app_version":"0.2.14"})");

  // break_required true alongside break_remaining_seconds 0 shows the two fields are serialised
  // independently; dump() is compact, so exact string comparison works.
  const SafetyStatus status{.acknowledged = true,
                            .read_and_understood = true,
                            .no_listed_conditions = false,
                            .requires_reack = false,
                            .continuous_play_seconds = 5430,
                            .break_required = true,
                            .break_remaining_seconds = 0,
                            .gamma_enabled = false,
                            .gamma_confirmed = true,
                            .discomfort_active = true,
                            .discomfort_remaining_seconds = 86399,
                            .max_session_seconds = 5400};
  EXPECT_EQ(
      to_json(status).dump(),
      R"({"acknowledged":true,"read_and_understood":true,"no_listed_conditions":false,)"
      R"("requires_reack":false,"continuous_play_seconds":5430,"break_required":true,)"
      R"("break_remaining_seconds":0,"gamma_enabled":false,"gamma_confirmed":true,)"
      R"("discomfort_active":true,"discomfort_remaining_seconds":86399,"max_session_seconds":5400})");

  // With 30 counted seconds and no break the session is active and 5400 - 30 = 5370 seconds
  // remain.
  EXPECT_EQ(
      to_json(make_session_info(30, false)).dump(),
      R"({"session_active":true,"elapsed_seconds":30,"remaining_seconds":5370,"break_required":false})");
}

TEST(SafetyRecords, SessionInfoRules) {
  struct Row {
    std::int64_t counted;
    bool break_required;
    SessionInfo expected;
  };
  // Rules pinned by the rows: 0 s is inactive with the full 5400 left. 5430 s clamps the remainder
  // at 0 rather than -30. 60 s with a break is inactive yet still reports 5340 left, so the break
  // flag, not the count, decides activity.
  const Row table[] = {
      {0, false, {false, 0, 5400, false}},    {30, false, {true, 30, 5370, false}},
      {5370, false, {true, 5370, 30, false}}, {5400, true, {false, 5400, 0, true}},
      {5430, true, {false, 5430, 0, true}},   {60, true, {false, 60, 5340, true}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(::testing::Message() << row.counted << " s, break " << row.break_required);
    EXPECT_EQ(make_session_info(row.counted, row.break_required), row.expected);
  }
}

// Not a fixture test, so it needs its own ALSA fixture and temporary directory before setting up
// the registry.
TEST(SafetyRecords, SetUpRegistersAFreshSafetyState) {
  auto alsa = AlsaFixture::without_device();
  TempDir dir;
  StateRegistry registry;
  ASSERT_TRUE(setup_core_states(registry, dir.path()).has_value());
  // try_get gives null when no SafetyState was registered, hence the ASSERT before dereferencing.
  SafetyState* safety = registry.try_get<SafetyState>();
  ASSERT_NE(safety, nullptr);
  EXPECT_EQ(safety->app_version, "0.2.14");
  EXPECT_FALSE(safety->acknowledgement.lock()->ack.has_value());
  EXPECT_EQ(get_session_info(*safety), make_session_info(0, false));
}

// --- Session ticks --------------------------------------------------------------

TEST_F(SafetyCommands, SessionInfoBeforeAnyTick) {
  EXPECT_EQ(
      to_json(get_session_info(safety_)).dump(),
      R"({"session_active":false,"elapsed_seconds":0,"remaining_seconds":5400,"break_required":false})");
}

TEST_F(SafetyCommands, TheLimitSetsTheBreakAndEveryLaterTickRemindsAgain) {
  play(true, false);
  // Each playing tick adds 30 s, and ticks 1 to 179 make 179 × 30 = 5370 s. That is one tick short
  // of the 5400 s limit, so no event is emitted yet.
  for (int tick = 1; tick < 180; ++tick) tick_session(app_, audio_, safety_);
  EXPECT_EQ(get_session_info(safety_), make_session_info(5370, false));
  EXPECT_THAT(app_.events(), IsEmpty());

  // The flag is already set when the page hears of it.
  std::vector<bool> flag_at_emit;
  // The hook samples the flag at the moment of each emit, which shows tick_session sets
  // break_required before it emits.
  app_.on_emit([&] { flag_at_emit.push_back(safety_.break_required.get()); });

  // The 180th tick reaches 5400 s: the break is set, no time remains and the session counts as
  // inactive.
  const SessionInfo at_limit = tick_session(app_, audio_, safety_);
  EXPECT_EQ(at_limit, (SessionInfo{.session_active = false,
                                   .elapsed_seconds = 5400,
                                   .remaining_seconds = 0,
                                   .break_required = true}));
  EXPECT_THAT(app_.events(), ElementsAre(Pair("break-required", Json(nullptr))));
  EXPECT_THAT(flag_at_emit, ElementsAre(true));

  // Past the limit the count keeps growing by 30 s, and every tick emits break-required again.
  EXPECT_EQ(tick_session(app_, audio_, safety_).elapsed_seconds, 5430);
  EXPECT_THAT(app_.events(), ElementsAre(Pair("break-required", Json(nullptr)),
                                         Pair("break-required", Json(nullptr))));
  // The break is reported without a deadline, so the remaining break time stays 0.
  EXPECT_TRUE(status().break_required);
  EXPECT_EQ(status().break_remaining_seconds, 0);
}

TEST_F(SafetyCommands, TicksWhilePausedOrStoppedChangeNothing) {
  struct Row {
    bool playing, paused;
  };
  // Stopped, playing-but-paused, and paused-while-stopped all count as not playing, so each row
  // leaves the fresh 0 s state unchanged.
  for (const Row row : {Row{false, false}, Row{true, true}, Row{false, true}}) {
    SCOPED_TRACE(::testing::Message() << "playing " << row.playing << ", paused " << row.paused);
    play(row.playing, row.paused);
    EXPECT_EQ(tick_session(app_, audio_, safety_), make_session_info(0, false));
  }
  // Past the limit too: no count and no reminder while paused.
  safety_.continuous_play_seconds.set(5400);
  safety_.break_required.set(true);
  // Playing but paused, at a count already past the limit with the break set.
  play(true, true);
  EXPECT_EQ(tick_session(app_, audio_, safety_), make_session_info(5400, true));
  EXPECT_THAT(app_.events(), IsEmpty());
}

// Two playing ticks around a paused one: 30 + 0 + 30 = 60 s. The pause neither resets nor adds to
// the count.
TEST_F(SafetyCommands, PausingKeepsTheCount) {
  play(true, false);
  tick_session(app_, audio_, safety_);
  play(true, true);
  tick_session(app_, audio_, safety_);
  play(true, false);
  EXPECT_EQ(tick_session(app_, audio_, safety_), make_session_info(60, false));
}

// --- Acknowledgement --------------------------------------------------------------

TEST_F(SafetyCommands, AFreshStateReportsNothingAcknowledged) {
  // With nothing stored, re-acknowledgement is required, and the maximum session is still reported
  // as 5400 s.
  EXPECT_EQ(
      to_json(status()).dump(),
      R"({"acknowledged":false,"read_and_understood":false,"no_listed_conditions":false,)"
      R"("requires_reack":true,"continuous_play_seconds":0,"break_required":false,)"
      R"("break_remaining_seconds":0,"gamma_enabled":false,"gamma_confirmed":false,)"
      R"("discomfort_active":false,"discomfort_remaining_seconds":0,"max_session_seconds":5400})");
}

TEST_F(SafetyCommands, AcknowledgementIsKeptAndStored) {
  struct Row {
    bool read, no_conditions;
    std::int64_t now_ms;
    const char* accepted_text;
    const char* timestamp_text;
  };
  // Only read && no_conditions gives an acceptance. Timestamps are milliseconds stored as decimal
  // text, the negative -1500 included. The rows run in turn on one database, each overwriting the
  // same three keys.
  const Row table[] = {
      {true, true, ManualClock::kDefaultUnixMs, "true", "1772355907000"},
      {true, false, 1'772'355'907'123, "false", "1772355907123"},
      {false, true, -1'500, "false", "-1500"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(::testing::Message() << row.read << "/" << row.no_conditions);
    clock_.set_unix_ms(row.now_ms);
    const bool accepted = row.read && row.no_conditions;

    // Returns the acknowledgement record stamped with the clock's milliseconds and the state's app
    // version, and writes the three preferences below.
    const auto ack = acknowledge_safety(row.read, row.no_conditions, safety_, *storage_, clock_);
    ASSERT_TRUE(ack.has_value()) << ack.error();
    EXPECT_EQ(*ack, (SafetyAck{.app_version = "0.2.14",
                               .timestamp = row.now_ms,
                               .accepted = accepted,
                               .read_and_understood = row.read,
                               .no_listed_conditions = row.no_conditions}));
    EXPECT_EQ(stored_prefs(), (Rows{{"safety_ack_timestamp", row.timestamp_text},
                                    {"safety_ack_version", "0.2.14"},
                                    {"safety_warning_accepted", row.accepted_text}}));

    const SafetyStatus after = status();
    EXPECT_EQ(after.acknowledged, accepted);
    EXPECT_EQ(after.requires_reack, !accepted);
    EXPECT_EQ(after.read_and_understood, row.read);
    EXPECT_EQ(after.no_listed_conditions, row.no_conditions);
    // value_or(!accepted) makes a read error count as a mismatch rather than passing.
    EXPECT_EQ(is_safety_accepted(*storage_).value_or(!accepted), accepted);
  }
}

TEST_F(SafetyCommands, StoredVersionDecidesReacknowledgement) {
  struct Row {
    const char* label;
    Rows stored;
    bool acknowledged, requires_reack;
  };
  // The stored version must equal the app version exactly, so a trailing blank or an empty string
  // asks again. A missing version counts as current. The acceptance must be exactly lowercase
  // "true". A refused acceptance asks again even when the version matches.
  const Row table[] = {
      {"nothing stored", {}, false, true},
      {"same version",
       {{"safety_warning_accepted", "true"}, {"safety_ack_version", "0.2.14"}},
       true,
       false},
      {"older version",
       {{"safety_warning_accepted", "true"}, {"safety_ack_version", "0.2.13"}},
       true,
       true},
      {"trailing blank",
       {{"safety_warning_accepted", "true"}, {"safety_ack_version", "0.2.14 "}},
       true,
       true},
      {"empty version",
       {{"safety_warning_accepted", "true"}, {"safety_ack_version", ""}},
       true,
       true},
      {"no version", {{"safety_warning_accepted", "true"}}, true, false},
      {"not accepted",
       {{"safety_warning_accepted", "false"}, {"safety_ack_version", "0.2.14"}},
       false,
       true},
      {"accepted in capitals", {{"safety_warning_accepted", "TRUE"}}, false, true},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.label);
    // Clears the previous row's preferences so each row starts from only what it stores.
    exec("DELETE FROM user_prefs");
    store(row.stored);
    const SafetyStatus current = status();
    EXPECT_EQ(current.acknowledged, row.acknowledged);
    EXPECT_EQ(current.requires_reack, row.requires_reack);
  }
}

// A value another program stored as a BLOB or as ill-formed UTF-8 neither
// fails the status nor makes it claim an update that did not happen.
TEST_F(SafetyCommands, AnUnreadableStoredValueClaimsNoUpdate) {
  struct Row {
    const char* label;
    const char* row;  // (key, value) as SQL literals, replacing a stored one
    bool acknowledged, requires_reack;
  };
  // Odd values under keys other than the two safety keys leave the acknowledgement untouched.
  const Row table[] = {
      {"blob under an unused key", "('theme', x'00ff')", true, false},
      {"ill-formed text under an unused key", "('theme', CAST(x'c0af' AS TEXT))", true, false},
      {"blob under a known key", "('volume', x'302e35')", true, false},
      // An unreadable version counts as none stored, like an acceptance from
      // before versions were recorded: nothing says another version was seen.
      {"blob version", "('safety_ack_version', x'302e322e3134')", true, false},
      // An unreadable acceptance is no acceptance: the notice is shown.
      {"blob acceptance", "('safety_warning_accepted', x'74727565')", false, true},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.label);
    exec("DELETE FROM user_prefs");
    // Seeds a current, accepted acknowledgement first, so each row shows the effect of its one
    // replaced value alone.
    store({{"safety_warning_accepted", "true"}, {"safety_ack_version", safety_.app_version}});
    // Raw SQL bypasses set_pref, so the value keeps the storage class the literal gives it.
    exec(std::string("INSERT OR REPLACE INTO user_prefs (key, value) VALUES ") + row.row);
    const auto answer = get_safety_status(safety_, *storage_, clock_);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->acknowledged, row.acknowledged);
    EXPECT_EQ(answer->requires_reack, row.requires_reack);
    EXPECT_EQ(is_safety_accepted(*storage_).value_or(!row.acknowledged), row.acknowledged);
  }
}

// Stores only the acceptance key. With no version stored, the status reads as acknowledged and
// current. No acknowledgement record is made in memory, so read_and_understood stays false.
TEST_F(SafetyCommands, AcceptingAloneStoresOnlyTheAcceptance) {
  EXPECT_EQ(is_safety_accepted(*storage_).value_or(true), false);
  ASSERT_TRUE(accept_safety_warning(*storage_).has_value());

  EXPECT_EQ(stored_prefs(), (Rows{{"safety_warning_accepted", "true"}}));
  EXPECT_EQ(is_safety_accepted(*storage_).value_or(false), true);
  const SafetyStatus after = status();
  EXPECT_TRUE(after.acknowledged);
  EXPECT_FALSE(after.requires_reack);
  EXPECT_FALSE(after.read_and_understood);
  EXPECT_FALSE(safety_.acknowledgement.lock()->ack.has_value());
}

// The second call, with a box unticked, stores false over the earlier true.
TEST_F(SafetyCommands, AnUntickedBoxWithdrawsAStoredAcceptance) {
  ASSERT_TRUE(acknowledge_safety(true, true, safety_, *storage_, clock_).has_value());
  ASSERT_TRUE(acknowledge_safety(false, true, safety_, *storage_, clock_).has_value());
  EXPECT_EQ(is_safety_accepted(*storage_).value_or(true), false);
  EXPECT_FALSE(status().acknowledged);
}

// Builds up acknowledgement, gamma, a discomfort cooldown and a counted tick, then reopens the
// file with a fresh SafetyState. Only the stored acceptance survives: the stored gamma_enabled
// preference does not turn gamma back on in the status, and the read and conditions flags come
// from memory.
TEST_F(SafetyCommands, ARestartKeepsOnlyWhatTheDatabaseHolds) {
  ASSERT_TRUE(acknowledge_safety(true, true, safety_, *storage_, clock_).has_value());
  confirm_gamma_warning(safety_);
  ASSERT_TRUE(enable_gamma(safety_, *storage_).has_value());
  discomfort_stop(audio_, safety_, *storage_, clock_);
  play(true, false);
  tick_session(app_, audio_, safety_);

  // Closes the connection before opening the same file again.
  storage_.reset();
  const auto reopened = open_storage(db_file());
  ASSERT_NE(reopened, nullptr);
  // A fresh SafetyState stands for the memory of a newly started program.
  SafetyState restarted;
  const auto after = get_safety_status(restarted, *reopened, clock_);
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(*after, (SafetyStatus{.acknowledged = true,
                                  .read_and_understood = false,
                                  .no_listed_conditions = false,
                                  .requires_reack = false}));
}

// --- Gamma ------------------------------------------------------------------------

TEST_F(SafetyCommands, GammaNeedsTheConfirmationFirst) {
  // Collects log lines only while it lives; the refusal below adds none, as the final check of
  // exactly two lines shows.
  LogCapture logs;
  const auto refused = enable_gamma(safety_, *storage_);
  ASSERT_FALSE(refused.has_value());
  // The refusal writes no preference and leaves both gamma flags false.
  EXPECT_EQ(refused.error(), "Gamma band requires secondary safety confirmation");
  EXPECT_FALSE(status().gamma_enabled);
  EXPECT_FALSE(status().gamma_confirmed);
  EXPECT_THAT(stored_prefs(), IsEmpty());

  confirm_gamma_warning(safety_);
  EXPECT_TRUE(status().gamma_confirmed);
  EXPECT_FALSE(status().gamma_enabled);
  // Enabling twice succeeds both times. It leaves one stored row, because the key is rewritten,
  // and logs once per call.
  for (int call = 0; call < 2; ++call) {
    const auto enabled = enable_gamma(safety_, *storage_);
    EXPECT_TRUE(enabled.has_value()) << enabled.error();
  }
  EXPECT_TRUE(status().gamma_enabled);
  EXPECT_EQ(stored_prefs(), (Rows{{"gamma_enabled", "true"}}));
  EXPECT_THAT(logs.messages(), ElementsAre(kGammaLine, kGammaLine));
}

// --- Discomfort stop ----------------------------------------------------------------

TEST_F(SafetyCommands, DiscomfortStopWithoutEngineStartsTheCooldown) {
  LogCapture logs;
  discomfort_stop(audio_, safety_, *storage_, clock_);
  EXPECT_THAT(logs.messages(), ElementsAre(kStopLine));

  // Cooldown end is now + 86400 s, i.e. 24 hours in seconds from the clock.
  const std::int64_t now = clock_.now_secs();
  EXPECT_EQ(safety_.discomfort_until.get(), now + 86'400);
  {
    const auto db = storage_->connection().lock();
    // The stop writes one usage row: a zero duration and a timestamp in seconds from the same
    // clock.
    SQLite::Statement rows(
        *db, "SELECT context_type, beat_type, app_name, duration_secs, timestamp FROM usage_logs");
    ASSERT_TRUE(rows.executeStep());
    EXPECT_EQ(rows.getColumn(0).getString(), "DiscomfortStop");
    EXPECT_EQ(rows.getColumn(1).getString(), "None");
    EXPECT_EQ(rows.getColumn(2).getString(), "Safety");
    EXPECT_EQ(rows.getColumn(3).getInt64(), 0);
    EXPECT_EQ(rows.getColumn(4).getInt64(), now);
    EXPECT_FALSE(rows.executeStep());
  }

  // Counts down from the stop and reports nothing once over.
  struct Later {
    std::int64_t after_secs;
    bool active;
    std::int64_t remaining;
  };
  // Remaining time is the end minus now. At 86399 s after the stop 1 s is left; at exactly 86400 s
  // the cooldown is over and reports 0. At 90000 s it reports 0, not -3600.
  for (const Later later : {Later{0, true, 86'400}, Later{1, true, 86'399}, Later{86'399, true, 1},
                            Later{86'400, false, 0}, Later{90'000, false, 0}}) {
    SCOPED_TRACE(later.after_secs);
    // set_unix_ms takes milliseconds, hence seconds × 1000.
    clock_.set_unix_ms((now + later.after_secs) * 1000);
    EXPECT_EQ(status().discomfort_active, later.active);
    EXPECT_EQ(status().discomfort_remaining_seconds, later.remaining);
  }

  // A later stop starts the cooldown again.
  discomfort_stop(audio_, safety_, *storage_, clock_);
  // With the clock at now + 90000, a new stop moves the end to that time + 86400, so the full
  // cooldown is reported again.
  EXPECT_EQ(status().discomfort_remaining_seconds, 86'400);
}

TEST_F(SafetyCommands, DiscomfortStopOnTheRealClock) {
  // The overloads without a clock read the real time. A second boundary may pass between the two
  // calls, so 86399 is allowed as well as 86400.
  discomfort_stop(audio_, safety_, *storage_);
  const auto after = get_safety_status(safety_, *storage_);
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_TRUE(after->discomfort_active);
  EXPECT_GE(after->discomfort_remaining_seconds, 86'399);
  EXPECT_LE(after->discomfort_remaining_seconds, 86'400);
}

TEST_F(SafetyCommands, BreakDeadlineIsReportedWhileAhead) {
  // Nothing in the program sets the deadline; the report still follows it.
  const std::int64_t now = clock_.now_secs();
  // End 100 s ahead reports 100; an end equal to now or 5 s past reports 0, clamped rather than
  // negative.
  for (const auto& [until, remaining] :
       {std::pair<std::int64_t, std::int64_t>{now + 100, 100}, {now, 0}, {now - 5, 0}}) {
    safety_.break_until.set(until);
    EXPECT_EQ(status().break_remaining_seconds, remaining) << until - now;
  }
}

// The stop against a playing engine: the real-time test sink as the default
// device and a database of its own.
class DiscomfortStop : public ::testing::Test {
 protected:
  // storage_ is opened by its member initializer, so SetUp only checks the result.
  void SetUp() override { ASSERT_NE(storage_, nullptr); }

  std::unique_ptr<AlsaFixture> alsa_ = AlsaFixture::with_sink();
  TempDir dir_;
  // Relies on dir_ being declared, and so constructed, before this member.
  std::unique_ptr<StorageState> storage_ = open_storage(dir_.path() / "lumivane.db");
  SafetyState safety_;
  ManualClock clock_;
  AudioState audio_;
};

TEST_F(DiscomfortStop, DropsAPlayingEngineAtOnceAndLeavesThePlayerPaused) {
  const audio::BeatProfile profile{15.0f, 200.0f, 0.025f, audio::BeatType::Beta};

  // Counted before the engine is created, so the rise after create shows the engine runs an output
  // thread.
  const std::size_t threads_before = output_thread_count();
  auto engine = audio::BinauralEngine::create(profile);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  audio_.engine.lock()->emplace(std::move(*engine));
  audio_.current_profile.set(profile);
  audio_.is_playing.set(true);
  audio_.is_paused.set(false);
  audio_.last_error.set("kept");
  EXPECT_GT(output_thread_count(), threads_before);

  discomfort_stop(audio_, safety_, *storage_, clock_);

  // The engine is dropped and its thread joined, but is_playing stays true, the player becomes
  // paused, and profile and last_error are left as they were. That leaves enough state for a later
  // Play to rebuild the engine.
  EXPECT_FALSE(audio_.engine.lock()->has_value());
  EXPECT_EQ(output_thread_count(), threads_before);  // the output thread was joined
  EXPECT_TRUE(audio_.is_playing.get());
  EXPECT_TRUE(audio_.is_paused.get()) << "the stop leaves the player paused";
  EXPECT_EQ(audio_.current_profile.get(), profile);
  EXPECT_EQ(audio_.last_error.get(), "kept");

  const auto after = get_safety_status(safety_, *storage_, clock_);
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_TRUE(after->discomfort_active);
  EXPECT_EQ(after->discomfort_remaining_seconds, 86'400);
  // Exactly one usage row, for the stop.
  EXPECT_EQ(storage_->connection().lock()->execAndGet("SELECT count(*) FROM usage_logs").getInt64(),
            1);

  // Paused, the session counter stands still.
  RecordingApp app;
  // Paused after the stop, so a tick counts nothing.
  EXPECT_EQ(tick_session(app, audio_, safety_).elapsed_seconds, 0);
}

// What used to bring the tone back seconds after the stop: the page's next
// detection tick built a new engine. Detection and overrides now only choose
// the beat; the user's Play builds the engine again.
TEST_F(DiscomfortStop, TheToneStaysOffThroughDetectionAndOverridesUntilPlay) {
  context::ContextState context;
  const context::DetectedContext coding{context::ContextType::Coding, "code", "main.cpp",
                                        std::nullopt, 0};

  // The first detection tick here builds an engine and starts playing.
  audio::update_beat_for_context(audio_, coding);
  ASSERT_TRUE(audio_.engine.lock()->has_value()) << audio_.last_error.get().value_or("");
  EXPECT_EQ(get_status(audio_, context).transport_state, TransportState::Playing);

  discomfort_stop(audio_, safety_, *storage_, clock_);
  // Snapshot taken right after the stop; any later growth would mean sound reached the sink after
  // it.
  const std::size_t played = alsa_->played_sample_count();

  // Ticks with a beat and without, and an override, as the page sends them.
  audio::update_beat_for_context(audio_, coding);
  audio::update_beat_for_context(audio_,
                                 {context::ContextType::Idle, "code", "main.cpp", std::nullopt, 0});
  // Returns the name of the beat the override chose.
  ASSERT_EQ(set_manual_override("sleep", audio_, context, clock_), "SleepPrep");
  audio::update_beat_for_context(audio_, coding);

  EXPECT_FALSE(audio_.engine.lock()->has_value()) << "a new engine was built after the stop";
  EXPECT_EQ(alsa_->played_sample_count(), played) << "samples reached the sink after the stop";
  const AudioStatus held = get_status(audio_, context);
  EXPECT_EQ(held.transport_state, TransportState::Paused);
  EXPECT_TRUE(held.is_paused);
  // The last detection was coding again, so the held beat type follows it while no engine runs.
  EXPECT_EQ(held.beat_type, "Beta") << "the beat follows detection silently";
  EXPECT_TRUE(get_safety_status(safety_, *storage_, clock_)->discomfort_active);

  // Play: an engine from the current profile, audible at the player's volume.
  EXPECT_EQ(toggle_playback(audio_), true);
  ASSERT_TRUE(audio_.engine.lock()->has_value());
  EXPECT_FALSE(audio_.is_paused.get());
  EXPECT_EQ((*audio_.engine.lock())->cells().target_volume->get(), 0.025f);
  EXPECT_EQ(get_status(audio_, context).transport_state, TransportState::Playing);
  // Playing again, detection retunes the engine as before.
  audio::update_beat_for_context(
      audio_, {context::ContextType::Writing, "code", "notes.md", std::nullopt, 0});
  // Detection while playing retunes the existing engine in place rather than holding the beat
  // silently.
  EXPECT_EQ((*audio_.engine.lock())->cells().params->get().beat_type, audio::BeatType::Alpha);
  audio_.engine.lock()->reset();  // closed before its fixture goes
}

// --- Database failures ----------------------------------------------------------------

class ForeignPrefsLayout : public SafetyCommands {
 protected:
  void SetUp() override {
    // A table of that name with another layout survives the schema, and every
    // preference statement then fails.
    SQLite::Database(db_file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
        .exec("CREATE TABLE user_prefs (k TEXT)");
    // Opens storage only after the foreign table exists, so the schema set-up meets that table.
    SafetyCommands::SetUp();
  }
};

// SQLite's own texts, passed back unchanged: reads fail selecting the key column, writes fail
// inserting it.
constexpr char kReadError[] = "no such column: key";
constexpr char kWriteError[] = "table user_prefs has no column named key";

TEST_F(ForeignPrefsLayout, ReadsAnswerTheDatabaseText) {
  const auto current = get_safety_status(safety_, *storage_, clock_);
  ASSERT_FALSE(current.has_value());
  EXPECT_EQ(current.error(), kReadError);
  const auto accepted = is_safety_accepted(*storage_);
  ASSERT_FALSE(accepted.has_value());
  EXPECT_EQ(accepted.error(), kReadError);
}

// A failed write still leaves memory changed: the acknowledgement record is kept with the clock's
// time, and gamma stays enabled. No gamma log line appears, so that line comes only after a
// successful store.
TEST_F(ForeignPrefsLayout, WritesAnswerTheDatabaseTextAndKeepTheMemory) {
  const auto ack = acknowledge_safety(true, true, safety_, *storage_, clock_);
  ASSERT_FALSE(ack.has_value());
  EXPECT_EQ(ack.error(), kWriteError);
  {
    // The lock guard is scoped to this block so it is released before the next calls use the
    // state.
    const auto acknowledgement = safety_.acknowledgement.lock();
    EXPECT_TRUE(acknowledgement->acknowledged);
    ASSERT_TRUE(acknowledgement->ack.has_value());
    EXPECT_EQ(acknowledgement->ack->timestamp, ManualClock::kDefaultUnixMs);
  }

  const auto accepted = accept_safety_warning(*storage_);
  ASSERT_FALSE(accepted.has_value());
  EXPECT_EQ(accepted.error(), kWriteError);

  LogCapture logs;
  confirm_gamma_warning(safety_);
  const auto gamma = enable_gamma(safety_, *storage_);
  ASSERT_FALSE(gamma.has_value());
  EXPECT_EQ(gamma.error(), kWriteError);
  EXPECT_TRUE(safety_.gamma_enabled.get());
  EXPECT_THAT(logs.messages(), IsEmpty());
}

// A trigger refuses one key at a time, and the rows show the write order: acceptance, then
// timestamp, then version. Each failure leaves only the keys written before it and skips the rest.
TEST_F(SafetyCommands, TheFirstFailedAcknowledgementWriteEndsTheRest) {
  struct Row {
    const char* failing_key;
    Rows stored;
  };
  const Row table[] = {
      {"safety_warning_accepted", {}},
      {"safety_ack_timestamp", {{"safety_warning_accepted", "true"}}},
      {"safety_ack_version",
       {{"safety_ack_timestamp", "1772355907000"}, {"safety_warning_accepted", "true"}}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.failing_key);
    exec("DELETE FROM user_prefs");
    // Removes the previous row's trigger so only this row's key is refused.
    exec("DROP TRIGGER IF EXISTS refuse_key");
    exec(std::string("CREATE TRIGGER refuse_key BEFORE INSERT ON user_prefs WHEN NEW.key = '") +
         row.failing_key + "' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");

    const auto ack = acknowledge_safety(true, true, safety_, *storage_, clock_);
    ASSERT_FALSE(ack.has_value());
    EXPECT_EQ(ack.error(), "refused by the test");
    EXPECT_EQ(stored_prefs(), row.stored);
  }
}

TEST_F(SafetyCommands, DiscomfortStopIgnoresAFailedUsageRow) {
  // Without usage_logs the usage insert fails, yet the stop still starts the full cooldown and
  // logs its warning.
  exec("DROP TABLE usage_logs");
  LogCapture logs;
  discomfort_stop(audio_, safety_, *storage_, clock_);
  EXPECT_EQ(status().discomfort_remaining_seconds, 86'400);
  EXPECT_THAT(logs.messages(), ElementsAre(kStopLine));
}

}  // namespace
}  // namespace lumivane::commands
