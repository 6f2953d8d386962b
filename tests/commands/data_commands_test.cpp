// The preference, mapping and usage commands against a real SQLite file in a
// temporary directory. Rows the program would never write are set up with raw
// SQL on the same connection.

#include "commands/data_commands.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/manual_clock.h"
#include "fixtures/temp_dir.h"

namespace lumivane::commands {
namespace {

using Json = nlohmann::ordered_json;
using storage::ContextMapping;
using storage::UsageLog;

constexpr std::int64_t kNow = test::ManualClock::kDefaultUnixMs / 1000;
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

class DataCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::StorageState::open(dir_ / "lumivane.db");
    ASSERT_TRUE(opened) << opened.error();
    storage_ = std::move(*opened);
  }

  storage::StorageState& storage() { return *storage_; }

  // Raw SQL on the program's connection; the lock is released on return so
  // the commands can take it.
  void exec(const std::string& text) {
    auto db = storage_->connection().lock();
    db->exec(text);
  }
  std::int64_t query_int(const std::string& text) {
    auto db = storage_->connection().lock();
    return db->execAndGet(text).getInt64();
  }
  // Every stored mapping value with its storage class, in id order.
  std::string stored_rows() {
    auto db = storage_->connection().lock();
    SQLite::Statement rows(*db,
                           "SELECT quote(id), quote(pattern), quote(pattern_type), "
                           "quote(context_type), quote(beat_type), quote(beat_frequency), "
                           "quote(enabled), quote(created_at) FROM context_mappings ORDER BY id");
    std::string text;
    while (rows.executeStep()) {
      for (int i = 0; i < rows.getColumnCount(); ++i) text += rows.getColumn(i).getString() + ",";
      text += "\n";
    }
    return text;
  }
  std::string file_bytes() {
    std::ifstream in(dir_ / "lumivane.db", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The page's view of the list.
  Json mappings_json() {
    auto mappings = get_mappings(storage());
    EXPECT_TRUE(mappings) << mappings.error();
    Json list = Json::array();
    if (mappings) {
      for (const auto& mapping : *mappings) list.push_back(storage::to_json(mapping));
    }
    return list;
  }

  Json stats_json(std::int64_t days, const Clock& clock) {
    auto stats = get_usage_stats(days, storage(), clock);
    EXPECT_TRUE(stats) << stats.error();
    return stats ? to_json(*stats) : Json();
  }

  void add_usage(const std::string& context, std::int64_t duration, std::int64_t timestamp) {
    auto logged = log_usage(UsageLog{std::nullopt, context, "beta", "editor", duration, timestamp},
                            storage());
    ASSERT_TRUE(logged) << logged.error();
  }

  test::ManualClock clock_;

 private:
  test::TempDir dir_;
  std::unique_ptr<storage::StorageState> storage_;
};

ContextMapping mapping(std::string pattern, std::string type, std::string context, float frequency,
                       bool enabled = true) {
  return ContextMapping{std::nullopt, std::move(pattern), std::move(type), std::move(context),
                        "beta",       frequency,          enabled};
}

// --- preferences -------------------------------------------------------------

TEST_F(DataCommands, PrefsOfAnEmptyTableAreTheDefaultsInFieldOrder) {
  auto prefs = get_prefs(storage());
  ASSERT_TRUE(prefs) << prefs.error();
  EXPECT_EQ(
      storage::to_json(*prefs).dump(),
      R"({"volume":0.025,"carrier_frequency":200.0,"detection_interval_secs":3,)"
      R"("auto_start":true,"minimize_to_tray":true,"telemetry_opt_in":false,)"
      R"("safety_warning_accepted":false,"onboarding_completed":false,"safety_ack_version":null})");
}

TEST_F(DataCommands, SavedPrefsReadBackAndUnknownKeysAreStoredButNotShown) {
  ASSERT_TRUE(save_pref("volume", "0.1", storage()));
  ASSERT_TRUE(save_pref("onboarding_completed", "true", storage()));
  ASSERT_TRUE(save_pref("volume", "0.05", storage()));  // replaces, not a second row
  ASSERT_TRUE(save_pref("no_such_setting", "whatever", storage()));

  EXPECT_EQ(query_int("SELECT count(*) FROM user_prefs"), 3);
  EXPECT_EQ(
      query_int(
          "SELECT count(*) FROM user_prefs WHERE key = 'no_such_setting' AND value = 'whatever'"),
      1);

  auto prefs = get_prefs(storage());
  ASSERT_TRUE(prefs) << prefs.error();
  storage::UserPrefs expected;
  expected.volume = 0.05f;
  expected.onboarding_completed = true;
  EXPECT_EQ(*prefs, expected);
  EXPECT_FALSE(storage::to_json(*prefs).contains("no_such_setting"));
}

// Values another program stored as a BLOB or as ill-formed UTF-8: the settings
// still load, an unknown key is ignored and a known one shows its default.
TEST_F(DataCommands, UnreadablePrefValuesLoadWithTheirDefaults) {
  ASSERT_TRUE(save_pref("volume", "0.1", storage()));
  ASSERT_TRUE(save_pref("onboarding_completed", "true", storage()));
  exec(
      "INSERT INTO user_prefs (key, value) VALUES ('theme', x'00ff'), "
      "('language', CAST(x'c0af' AS TEXT)), ('carrier_frequency', x'333030'), "
      "('minimize_to_tray', CAST(x'66616cff' AS TEXT))");

  auto prefs = get_prefs(storage());
  ASSERT_TRUE(prefs) << prefs.error();
  EXPECT_EQ(
      storage::to_json(*prefs).dump(),
      R"({"volume":0.1,"carrier_frequency":200.0,"detection_interval_secs":3,)"
      R"("auto_start":true,"minimize_to_tray":true,"telemetry_opt_in":false,)"
      R"("safety_warning_accepted":false,"onboarding_completed":true,"safety_ack_version":null})");
  EXPECT_EQ(query_int("SELECT count(*) FROM user_prefs WHERE typeof(value) = 'blob'"), 2)
      << "reading rewrote a row";
}

// The page shows the values the player uses: within the commands' bounds, and
// the default for a value that is not finite. The rows keep what they hold.
TEST_F(DataCommands, VolumeAndCarrierReadBackAsThePlayerUsesThem) {
  struct Row {
    const char* volume;
    const char* carrier;
    float volume_shown;
    float carrier_shown;
  };
  const Row table[] = {
      {"10", "30000", 0.25f, 400.0f},
      {"nan", "-inf", 0.025f, 200.0f},
      {"-1", "50", 0.0f, 100.0f},
      {"0.1", "150.5", 0.1f, 150.5f},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(std::string(row.volume) + " / " + row.carrier);
    ASSERT_TRUE(save_pref("volume", row.volume, storage()));
    ASSERT_TRUE(save_pref("carrier_frequency", row.carrier, storage()));
    auto prefs = get_prefs(storage());
    ASSERT_TRUE(prefs) << prefs.error();
    EXPECT_EQ(prefs->volume, row.volume_shown);
    EXPECT_EQ(prefs->carrier_frequency, row.carrier_shown);
    EXPECT_EQ(query_int(std::string("SELECT count(*) FROM user_prefs WHERE key = 'volume' AND "
                                    "value = '") +
                        row.volume + "'"),
              1);
  }
}

// --- mappings ----------------------------------------------------------------

TEST_F(DataCommands, EmptyMappingTableListsAsAnEmptyArray) {
  EXPECT_EQ(mappings_json().dump(), "[]");
}

TEST_F(DataCommands, SavedMappingsListInPatternTypeThenPatternOrder) {
  ASSERT_TRUE(save_mapping(mapping("zed", "app", "coding", 18.5f), storage()));
  ASSERT_TRUE(save_mapping(mapping("vim", "window", "writing", 0.025f, false), storage()));
  ASSERT_TRUE(save_mapping(mapping("vim", "app", "coding", 15.0f), storage()));

  EXPECT_EQ(
      mappings_json().dump(),
      R"([{"id":3,"pattern":"vim","pattern_type":"app","context_type":"coding","beat_type":"beta",)"
      R"("beat_frequency":15.0,"enabled":true},)"
      R"({"id":1,"pattern":"zed","pattern_type":"app","context_type":"coding","beat_type":"beta",)"
      R"("beat_frequency":18.5,"enabled":true},)"
      R"({"id":2,"pattern":"vim","pattern_type":"window","context_type":"writing","beat_type":"beta",)"
      R"("beat_frequency":0.025,"enabled":false}])");
}

TEST_F(DataCommands, SavingTheSamePatternAndTypeAgainUpdatesTheRowInPlace) {
  ASSERT_TRUE(save_mapping(mapping("code", "app", "coding", 18.0f), storage()));
  ContextMapping second{std::nullopt, "code", "app", "reading", "alpha", 10.5f, false};
  ASSERT_TRUE(save_mapping(second, storage()));

  auto listed = get_mappings(storage());
  ASSERT_TRUE(listed) << listed.error();
  second.id = 1;
  EXPECT_EQ(*listed, std::vector{second});
}

TEST_F(DataCommands, TheMappingsOwnIdDoesNotChooseTheRow) {
  ASSERT_TRUE(save_mapping(mapping("code", "app", "coding", 18.0f), storage()));
  ContextMapping other = mapping("term", "app", "coding", 12.0f);
  other.id = 1;
  ASSERT_TRUE(save_mapping(other, storage()));

  auto listed = get_mappings(storage());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, 1);
  EXPECT_EQ((*listed)[0].pattern, "code");
  EXPECT_EQ((*listed)[1].id, 2);
  EXPECT_EQ((*listed)[1].pattern, "term");
}

TEST_F(DataCommands, OnePatternUnderAppAndWindowIsTwoRules) {
  ASSERT_TRUE(save_mapping(mapping("firefox", "app", "browsing", 10.0f), storage()));
  ASSERT_TRUE(save_mapping(mapping("firefox", "window", "video", 6.0f), storage()));
  EXPECT_EQ(query_int("SELECT count(*) FROM context_mappings WHERE pattern = 'firefox'"), 2);
}

TEST_F(DataCommands, DeleteRemovesOnlyItsRowAndAMissingIdIsNotAnError) {
  ASSERT_TRUE(save_mapping(mapping("a", "app", "coding", 18.0f), storage()));
  ASSERT_TRUE(save_mapping(mapping("b", "app", "coding", 18.0f), storage()));

  EXPECT_TRUE(delete_mapping(1, storage()));
  for (const std::int64_t missing : {std::int64_t{1}, std::int64_t{99}, kI64Min, kI64Max}) {
    EXPECT_TRUE(delete_mapping(missing, storage())) << missing;
  }

  auto listed = get_mappings(storage());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].pattern, "b");
}

TEST_F(DataCommands, IntegerFrequencyAndNonZeroEnabledReadAsFloatAndTrue) {
  // A table without column affinities keeps 10 as an INTEGER, which the
  // REAL column of the program's own schema would not.
  exec("DROP TABLE context_mappings");
  exec(
      "CREATE TABLE context_mappings (id INTEGER PRIMARY KEY, pattern, pattern_type, context_type, "
      "beat_type, beat_frequency, enabled)");
  exec("INSERT INTO context_mappings VALUES (7, 'code', 'app', 'coding', 'beta', 10, 2)");
  ASSERT_EQ(query_int("SELECT typeof(beat_frequency) = 'integer' FROM context_mappings"), 1);

  EXPECT_EQ(
      mappings_json().dump(),
      R"([{"id":7,"pattern":"code","pattern_type":"app","context_type":"coding","beat_type":"beta",)"
      R"("beat_frequency":10.0,"enabled":true}])");
}

// One row another program wrote with values the program never stores: the
// list still shows every row, the others exactly as stored, the odd one with
// what can be read of it; switching it and deleting it work, a rule saved
// after it is listed, and reading leaves the file as it was.
TEST_F(DataCommands, EveryRowListsWhateverItsValuesHold) {
  struct Case {
    const char* values;  // pattern, pattern_type, context_type, beat_type, frequency, enabled
    const char* listed;  // the row's JSON, without its id
    // A toggle saves the rule under the pair it was listed with; a pair that
    // is not stored text cannot match the stored one, so the toggled rule is
    // a row of its own beside it.
    bool toggled_in_place;
    // Listed by pattern type, then pattern byte-wise: after "c" when its type
    // is "window" or its pattern a BLOB, which sorts after any text.
    bool listed_last = false;
  };
  const Case cases[] = {
      {"'b', 'app', 'coding', 'beta', 'abc', 1",
       R"("pattern":"b","pattern_type":"app","context_type":"coding","beat_type":"beta",)"
       R"("beat_frequency":0.0,"enabled":true)",
       true},
      {"'b', 'app', 'coding', 'beta', x'00', 0",
       R"("pattern":"b","pattern_type":"app","context_type":"coding","beat_type":"beta",)"
       R"("beat_frequency":0.0,"enabled":false)",
       true},
      {"'b', 'app', 'coding', 'beta', 10.0, 'yes'",
       R"("pattern":"b","pattern_type":"app","context_type":"coding","beat_type":"beta",)"
       R"("beat_frequency":10.0,"enabled":true)",
       true},
      {"'b', 'app', 'coding', 'beta', 10.0, x'01'",
       R"("pattern":"b","pattern_type":"app","context_type":"coding","beat_type":"beta",)"
       R"("beat_frequency":10.0,"enabled":true)",
       true},
      {"'b', 'app', 'coding', 'beta', 10.0, 4294967296",
       R"("pattern":"b","pattern_type":"app","context_type":"coding","beat_type":"beta",)"
       R"("beat_frequency":10.0,"enabled":true)",
       true},
      {"'b', 'app', x'636f64696e67', CAST(x'62ff' AS TEXT), 10.0, 1",
       R"("pattern":"b","pattern_type":"app","context_type":"coding","beat_type":"b�",)"
       R"("beat_frequency":10.0,"enabled":true)",
       true},
      // Ill-formed UTF-8 in an application name and in a window title pattern.
      {"CAST(x'62ff' AS TEXT), 'app', 'coding', 'beta', 10.0, 1",
       R"("pattern":"b�","pattern_type":"app","context_type":"coding","beat_type":"beta",)"
       R"("beat_frequency":10.0,"enabled":true)",
       false},
      {"CAST(x'62c3' AS TEXT), 'window', 'coding', 'beta', 10.0, 0",
       R"("pattern":"b�","pattern_type":"window","context_type":"coding","beat_type":"beta",)"
       R"("beat_frequency":10.0,"enabled":false)",
       false, true},
      {"x'62', 'app', 'coding', 'beta', 10.0, 1",
       R"("pattern":"b","pattern_type":"app","context_type":"coding","beat_type":"beta",)"
       R"("beat_frequency":10.0,"enabled":true)",
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    exec("DELETE FROM context_mappings");
    exec("DELETE FROM sqlite_sequence");
    ASSERT_TRUE(save_mapping(mapping("a", "app", "coding", 18.0f), storage()));
    exec(
        std::string("INSERT INTO context_mappings (pattern, pattern_type, context_type, beat_type, "
                    "beat_frequency, enabled) VALUES (") +
        c.values + ")");
    ASSERT_TRUE(save_mapping(mapping("c", "app", "reading", 6.5f, false), storage()));
    const std::string first =
        R"({"id":1,"pattern":"a","pattern_type":"app","context_type":"coding","beat_type":"beta",)"
        R"("beat_frequency":18.0,"enabled":true})";
    const std::string odd = std::string(R"({"id":2,)") + c.listed + "}";
    const std::string third =
        R"({"id":3,"pattern":"c","pattern_type":"app","context_type":"reading","beat_type":"beta",)"
        R"("beat_frequency":6.5,"enabled":false})";
    const std::string stored = stored_rows();
    const std::string file = file_bytes();

    const Json listed = mappings_json();
    EXPECT_EQ(listed.dump(), c.listed_last ? "[" + first + "," + third + "," + odd + "]"
                                           : "[" + first + "," + odd + "," + third + "]");
    EXPECT_EQ(stored_rows(), stored) << "reading changed a row";
    EXPECT_EQ(file_bytes(), file) << "reading rewrote the file";

    // Switched from the list, as the page does it.
    Json row;
    for (const auto& item : listed)
      if (item["id"] == 2) row = item;
    ASSERT_FALSE(row.is_null());
    row["enabled"] = !row["enabled"].get<bool>();
    auto toggled = storage::read_context_mapping(row);
    ASSERT_TRUE(toggled) << toggled.error();
    ASSERT_TRUE(save_mapping(*toggled, storage()));
    auto after = get_mappings(storage());
    ASSERT_TRUE(after) << after.error();
    std::vector<ContextMapping> switched;
    for (const auto& m : *after)
      if (m.pattern == toggled->pattern && m.pattern_type == toggled->pattern_type &&
          m.enabled == toggled->enabled)
        switched.push_back(m);
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0].id, c.toggled_in_place ? 2 : 4);
    EXPECT_EQ(after->size(), c.toggled_in_place ? 3u : 4u);

    // Deleted from the list by its id; the others stay.
    ASSERT_TRUE(delete_mapping(2, storage()));
    EXPECT_EQ(query_int("SELECT count(*) FROM context_mappings WHERE id = 2"), 0);
    EXPECT_EQ(query_int("SELECT count(*) FROM context_mappings WHERE id IN (1, 3)"), 2);

    // A rule saved after the odd row is listed with the rest.
    exec(
        std::string("INSERT INTO context_mappings (pattern, pattern_type, context_type, beat_type, "
                    "beat_frequency, enabled) VALUES (") +
        c.values + ")");
    ASSERT_TRUE(save_mapping(mapping("d", "app", "coding", 12.0f), storage()));
    auto with_new = get_mappings(storage());
    ASSERT_TRUE(with_new) << with_new.error();
    EXPECT_TRUE(std::any_of(with_new->begin(), with_new->end(),
                            [](const ContextMapping& m) { return m.pattern == "d"; }));
  }
}

// --- usage -------------------------------------------------------------------

TEST_F(DataCommands, LogUsageStoresUnderANewIdOfTheDatabasesChoosing) {
  ASSERT_TRUE(log_usage(UsageLog{999, "coding", "beta", "editor", 60, kNow}, storage()));
  ASSERT_TRUE(log_usage(UsageLog{999, "coding", "beta", "editor", 30, kNow}, storage()));

  EXPECT_EQ(query_int("SELECT count(*) FROM usage_logs"), 2);
  EXPECT_EQ(query_int("SELECT count(*) FROM usage_logs WHERE id = 999"), 0);
  EXPECT_EQ(
      query_int(
          "SELECT count(*) FROM usage_logs WHERE context_type = 'coding' AND beat_type = 'beta' "
          "AND app_name = 'editor' AND timestamp = " +
          std::to_string(kNow)),
      2);
}

TEST_F(DataCommands, NoRowsInThePeriodIsAnEmptyArray) {
  EXPECT_EQ(stats_json(7, clock_).dump(), "[]");
  add_usage("coding", 60, kNow - 8 * 86'400);
  EXPECT_EQ(stats_json(7, clock_).dump(), "[]");
}

TEST_F(DataCommands, StatsSumPerContextLargestFirst) {
  add_usage("coding", 60, kNow - 100);
  add_usage("reading", 50, kNow - 200);
  add_usage("coding", 30, kNow - 300);
  add_usage("video", 100, kNow);
  add_usage("video", 1'000, kNow - 86'400);  // exactly at the cut-off: left out

  EXPECT_EQ(stats_json(1, clock_).dump(), R"([["video",100],["coding",90],["reading",50]])");
}

TEST_F(DataCommands, NowIsReadAtWholeSecondsFromTheGivenClock) {
  add_usage("at_now", 1, kNow);
  add_usage("after_now", 2, kNow + 1);

  // 999 ms into the second is still the same second.
  test::ManualClock late_in_second(test::ManualClock::kDefaultUnixMs + 999);
  EXPECT_EQ(stats_json(0, late_in_second).dump(), R"([["after_now",2]])");
  // Before 1970 whole seconds round down: -0.5 s is second -1.
  EXPECT_EQ(stats_json(0, test::ManualClock(-500)).dump(), R"([["after_now",2],["at_now",1]])");
}

// The cut-off as two's-complement arithmetic has it, computed on the unsigned
// bit patterns.
std::int64_t wrapped_cutoff(std::int64_t now, std::int64_t days) {
  return std::bit_cast<std::int64_t>(std::bit_cast<std::uint64_t>(now) -
                                     std::bit_cast<std::uint64_t>(days) * std::uint64_t{86'400});
}

TEST_F(DataCommands, CutOffIsNowMinusDaysAndWrapsForAnyDays) {
  struct Case {
    std::int64_t days;
    std::int64_t cutoff;
  };
  // 86,400 is even, so INT64_MAX days wrap to −1 day and INT64_MIN to 0.
  const Case cases[] = {
      {0, kNow},
      {1, kNow - 86'400},
      {-1, kNow + 86'400},
      {30, kNow - 30 * 86'400},
      {kI64Max, kNow + 86'400},
      {kI64Min, kNow},
      {kI64Max / 86'400 + 1, wrapped_cutoff(kNow, kI64Max / 86'400 + 1)},
      {kI64Min / 86'400 - 1, wrapped_cutoff(kNow, kI64Min / 86'400 - 1)},
      {0x5555'5555'5555'5555, wrapped_cutoff(kNow, 0x5555'5555'5555'5555)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(wrapped_cutoff(kNow, c.days), c.cutoff);
    exec("DELETE FROM usage_logs");
    add_usage("at", 1, c.cutoff);
    if (c.cutoff != kI64Max) add_usage("above", 2, c.cutoff + 1);
    if (c.cutoff != kI64Min) add_usage("below", 4, c.cutoff - 1);
    EXPECT_EQ(stats_json(c.days, clock_).dump(), c.cutoff == kI64Max ? "[]" : R"([["above",2]])");
  }
}

TEST(UsageStatsJson, PairsOfContextAndTotalInTheOrderHeld) {
  EXPECT_EQ(to_json(UsageStats{}).dump(), "[]");
  EXPECT_EQ(to_json(UsageStats{{{"coding", kI64Max}, {"idle", -5}}}).dump(),
            R"([["coding",9223372036854775807],["idle",-5]])");
}

// --- failures ----------------------------------------------------------------

TEST_F(DataCommands, FailedStatementsAnswerSqlitesText) {
  exec("DROP TABLE user_prefs");
  exec("DROP TABLE context_mappings");
  exec("DROP TABLE usage_logs");

  struct Case {
    const char* command;
    std::function<std::string()> error;
  };
  auto error_of = [](const auto& result) {
    return result ? std::string("(no error)") : result.error();
  };
  const Case cases[] = {
      {"get_prefs", [&] { return error_of(get_prefs(storage())); }},
      {"save_pref", [&] { return error_of(save_pref("volume", "0.1", storage())); }},
      {"get_mappings", [&] { return error_of(get_mappings(storage())); }},
      {"save_mapping",
       [&] { return error_of(save_mapping(mapping("a", "app", "coding", 1.0f), storage())); }},
      {"delete_mapping", [&] { return error_of(delete_mapping(1, storage())); }},
      {"log_usage", [&] { return error_of(log_usage(UsageLog{}, storage())); }},
      {"get_usage_stats", [&] { return error_of(get_usage_stats(1, storage(), clock_)); }},
  };
  const char* expected[] = {
      "no such table: user_prefs",       "no such table: user_prefs",
      "no such table: context_mappings", "no such table: context_mappings",
      "no such table: context_mappings", "no such table: usage_logs",
      "no such table: usage_logs",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].error(), expected[i]) << cases[i].command;
  }
}

// A usage row another program wrote with values the program never stores
// leaves the other rows' totals as they are.
TEST_F(DataCommands, AnUnreadableStatsValueHidesNothingElse) {
  struct Case {
    const char* values;  // context_type, duration_secs
    const char* stats;
  };
  const Case cases[] = {
      {"'reading', 60", R"([["reading",660]])"},
      // A context that is no text is shown in its readable form.
      {"x'ff', 10", R"([["reading",600],["�",10]])"},
      {"CAST(x'63ff' AS TEXT), 10", R"([["reading",600],["c�",10]])"},
      // A duration that is no integer adds nothing.
      {"'coding', 1.5", R"([["reading",600],["coding",0]])"},
      {"'reading', 'abc'", R"([["reading",600]])"},
      {"'reading', x'10'", R"([["reading",600]])"},
      {"'reading', 1e300", R"([["reading",600]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    exec("DELETE FROM usage_logs");
    add_usage("reading", 600, kNow);
    exec(std::string(
             "INSERT INTO usage_logs (context_type, duration_secs, beat_type, app_name, timestamp) "
             "VALUES (") +
         c.values + ", 'beta', 'editor', " + std::to_string(kNow) + ")");
    EXPECT_EQ(stats_json(1, clock_).dump(), c.stats);
  }
}

}  // namespace
}  // namespace lumivane::commands
