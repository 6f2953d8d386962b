// StorageState against real database files: opening, the schema, and the
// mapping and usage statements.

#include "storage/storage_state.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/temp_dir.h"
#include "storage/preferences.h"
#include "storage/statements.h"

namespace lumivane::storage {
namespace {

using ::testing::ElementsAre;

// A second connection straight to the file, for setting up and inspecting
// rows the program's statements would never write.
SQLite::Database raw(const std::filesystem::path& file) {
  // OPEN_CREATE lets this make an empty file, which tests use to plant a table or view before the
  // program's first open. Each call returns its own connection, closed when the returned object is
  // destroyed.
  return SQLite::Database(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
}

struct SchemaEntry {
  std::string type, name, sql;  // sql empty for SQLite's automatic indexes
  friend bool operator==(const SchemaEntry&, const SchemaEntry&) = default;
};

// Rows come back in rowid order, which follows creation order, so the expected lists also check
// the order in which the schema statements ran. ifnull turns the NULL sql of automatic indexes
// into an empty string.
std::vector<SchemaEntry> schema_of(const std::filesystem::path& file) {
  auto db = raw(file);
  SQLite::Statement query(db,
                          "SELECT type, name, ifnull(sql, '') FROM sqlite_master ORDER BY rowid");
  std::vector<SchemaEntry> entries;
  while (query.executeStep()) {
    entries.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                       query.getColumn(2).getString()});
  }
  return entries;
}

// SQLite keeps a CREATE text as written, minus IF NOT EXISTS and the final
// semicolon.
std::string as_stored(std::string text) {
  // Precondition: the text is non-empty and contains the clause; only its first occurrence is
  // removed.
  const std::string clause = "IF NOT EXISTS ";
  text.erase(text.find(clause), clause.size());
  if (text.back() == ';') text.pop_back();
  return text;
}

std::int64_t count(const std::filesystem::path& file, const std::string& table) {
  auto db = raw(file);
  // The table name is concatenated into the SQL, so only fixed names from the tests are passed.
  return db.execAndGet("SELECT count(*) FROM " + table).getInt64();
}

std::unique_ptr<StorageState> open_ok(const std::filesystem::path& file) {
  // A failed open is recorded as a non-fatal failure carrying the error text, and nullptr is
  // returned so callers can stop with ASSERT_TRUE.
  auto state = StorageState::open(file);
  EXPECT_TRUE(state) << state.error();
  return state ? std::move(*state) : nullptr;
}

TEST(StorageOpen, FirstOpenCreatesTheFileTablesAndIndex) {
  test::TempDir dir;
  const auto file = dir / "lumivane.db";
  ASSERT_TRUE(open_ok(file));
  ASSERT_TRUE(std::filesystem::exists(file));

  // The autoindexes come from key or uniqueness constraints on user_prefs and context_mappings.
  // sqlite_sequence appears right after context_mappings because SQLite creates it together with
  // the first table that uses AUTOINCREMENT.
  EXPECT_THAT(
      schema_of(file),
      ElementsAre(
          SchemaEntry{"table", "user_prefs", as_stored(sql::kCreateUserPrefs)},
          SchemaEntry{"index", "sqlite_autoindex_user_prefs_1", ""},
          SchemaEntry{"table", "context_mappings", as_stored(sql::kCreateContextMappings)},
          SchemaEntry{"index", "sqlite_autoindex_context_mappings_1", ""},
          SchemaEntry{"table", "sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
          SchemaEntry{"table", "usage_logs", as_stored(sql::kCreateUsageLogs)},
          SchemaEntry{"index", "idx_usage_timestamp", as_stored(sql::kCreateUsageTimestampIndex)}));
  for (const char* table : {"user_prefs", "context_mappings", "usage_logs"}) {
    EXPECT_EQ(count(file, table), 0) << table;
  }
}

TEST(StorageOpen, TheSchemaHasTheColumnsInOrder) {
  test::TempDir dir;
  const auto file = dir / "lumivane.db";
  ASSERT_TRUE(open_ok(file));
  auto db = raw(file);
  // name, declared type, not null, default, primary key
  SQLite::Statement query(
      db,
      "SELECT m.name, p.name, p.type, p.\"notnull\", ifnull(p.dflt_value, ''), p.pk "
      "FROM sqlite_master m JOIN pragma_table_info(m.name) p "
      "WHERE m.name IN ('user_prefs', 'context_mappings', 'usage_logs') "
      "ORDER BY m.rowid, p.cid");
  // notnull is quoted because it is an SQL keyword. There is one line per column, in
  // table-then-column order, with the default shown empty when there is none.
  std::vector<std::string> columns;
  while (query.executeStep()) {
    columns.push_back(query.getColumn(0).getString() + "." + query.getColumn(1).getString() + " " +
                      query.getColumn(2).getString() + " nn=" + query.getColumn(3).getString() +
                      " d=" + query.getColumn(4).getString() +
                      " pk=" + query.getColumn(5).getString());
  }
  // nn reports only an explicit NOT NULL, so the primary keys show 0. The defaults are 'app' for
  // pattern_type, 1 for enabled and unixepoch() for the time columns.
  EXPECT_THAT(
      columns,
      ElementsAre("user_prefs.key TEXT nn=0 d= pk=1", "user_prefs.value TEXT nn=1 d= pk=0",
                  "context_mappings.id INTEGER nn=0 d= pk=1",
                  "context_mappings.pattern TEXT nn=1 d= pk=0",
                  "context_mappings.pattern_type TEXT nn=1 d='app' pk=0",
                  "context_mappings.context_type TEXT nn=1 d= pk=0",
                  "context_mappings.beat_type TEXT nn=1 d= pk=0",
                  "context_mappings.beat_frequency REAL nn=1 d= pk=0",
                  "context_mappings.enabled INTEGER nn=1 d=1 pk=0",
                  "context_mappings.created_at INTEGER nn=1 d=unixepoch() pk=0",
                  "usage_logs.id INTEGER nn=0 d= pk=1", "usage_logs.context_type TEXT nn=1 d= pk=0",
                  "usage_logs.beat_type TEXT nn=1 d= pk=0", "usage_logs.app_name TEXT nn=1 d= pk=0",
                  "usage_logs.duration_secs INTEGER nn=1 d= pk=0",
                  "usage_logs.timestamp INTEGER nn=1 d=unixepoch() pk=0"));
}

TEST(StorageOpen, ASecondOpenChangesNothing) {
  test::TempDir dir;
  const auto file = dir / "lumivane.db";
  {
    // The block destroys the first state and its guard before the reopen, so that connection is no
    // longer held when the file is opened again.
    auto state = open_ok(file);
    ASSERT_TRUE(state);
    auto db = state->connection().lock();
    ASSERT_TRUE(set_pref(*db, "volume", "0.1"));
    ASSERT_TRUE(save_mapping(*db, {std::nullopt, "code", "app", "Coding", "Beta", 18.0f, true}));
    ASSERT_TRUE(log_usage(*db, {std::nullopt, "Coding", "Beta", "code", 60, 1000}));
  }
  const auto schema_before = schema_of(file);
  // Reopening runs the schema statements again; IF NOT EXISTS leaves the schema text, and the one
  // row in each table, as they were.
  ASSERT_TRUE(open_ok(file));
  EXPECT_EQ(schema_of(file), schema_before);
  for (const char* table : {"user_prefs", "context_mappings", "usage_logs"}) {
    EXPECT_EQ(count(file, table), 1) << table;
  }
}

TEST(StorageOpen, AForeignUserPrefsLayoutStaysAndItsStatementsFail) {
  test::TempDir dir;
  const auto file = dir / "lumivane.db";
  // A table of the expected name but with other columns.
  raw(file).exec("CREATE TABLE user_prefs (k TEXT)");

  // IF NOT EXISTS skips user_prefs by name alone, so open succeeds and keeps the foreign layout.
  // Only statements touching its columns fail, with SQLite's differing wording for a SELECT and
  // for an INSERT.
  auto state = open_ok(file);
  ASSERT_TRUE(state);
  EXPECT_EQ(schema_of(file).front(),
            (SchemaEntry{"table", "user_prefs", "CREATE TABLE user_prefs (k TEXT)"}));
  auto db = state->connection().lock();
  EXPECT_EQ(get_prefs(*db).error(), "no such column: key");
  EXPECT_EQ(set_pref(*db, "volume", "0.1").error(), "table user_prefs has no column named key");
  // The other tables were still created.
  EXPECT_TRUE(list_mappings(*db));
}

TEST(StorageOpen, AFailingSchemaStatementEndsTheBatchAndKeepsTheEarlierOnes) {
  test::TempDir dir;
  const auto file = dir / "lumivane.db";
  // IF NOT EXISTS passes over the view, and the index cannot be made on it.
  raw(file).exec("CREATE VIEW usage_logs AS SELECT 1 AS timestamp");

  // user_prefs, context_mappings and sqlite_sequence remain after the failing index statement, so
  // the earlier statements are not rolled back. The failure carries the "Migration failed: "
  // prefix.
  auto state = StorageState::open(file);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "Migration failed: views may not be indexed");
  auto db = raw(file);
  EXPECT_EQ(db.execAndGet(
                  "SELECT group_concat(name, ',') FROM "
                  "(SELECT name FROM sqlite_master WHERE type IN ('table', 'view') ORDER BY rowid)")
                .getString(),
            "usage_logs,user_prefs,context_mappings,sqlite_sequence");
}

TEST(StorageOpen, FailuresNameTheirStepAndCarrySQLitesText) {
  test::TempDir dir;
  {
    // Plain text with no SQLite header. The open itself succeeds and the problem only shows once
    // the schema is touched, so the error has the migration prefix.
    std::ofstream junk(dir / "junk.db", std::ios::binary);
    for (int i = 0; i < 256; ++i) junk << "this is no database, only text.\n";
  }
  std::filesystem::create_directory(dir / "a-directory");
  // A path with an embedded NUL byte; the error gives its position, which equals the length of the
  // text before it.
  const std::string with_nul = (dir / "a").string() + std::string(1, '\0') + "b.db";

  struct Case {
    std::filesystem::path file;
    std::string error;
  };
  const Case cases[] = {
      {dir / "junk.db", "Migration failed: file is not a database"},
      {dir / "a-directory", "Failed to open database: unable to open database file"},
      {dir / "missing" / "lumivane.db", "Failed to open database: unable to open database file"},
      {with_nul, "Failed to open database: nul byte found in provided data at position: " +
                     std::to_string((dir / "a").string().size())},
  };
  for (const auto& c : cases) {
    auto state = StorageState::open(c.file);
    ASSERT_FALSE(state) << c.file;
    EXPECT_EQ(state.error(), c.error) << c.file;
  }
  // A failed open under a missing directory creates no directories.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(StorageOpen, TakesAFileUri) {
  test::TempDir dir;
  const auto file = dir / "lumivane.db";
  // A file: URI with mode=rwc is accepted and creates the file at the path it names; its seven
  // schema entries match a plain first open.
  ASSERT_TRUE(open_ok("file:" + file.string() + "?mode=rwc"));
  EXPECT_EQ(schema_of(file).size(), 7u);
}

// Each test gets a fresh directory and a database opened by the program, and holds the program's
// lock on that connection for the whole test. direct() opens a separate connection to the same
// file for setup and checks.
class StorageStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = open_ok(file_);
    ASSERT_TRUE(state_);
    // The guard lives in an optional because it can only be made after the open succeeds.
    guard_.emplace(state_->connection().lock());
  }
  // The program's connection, held the way callers hold it.
  SQLite::Database& db() { return **guard_; }
  SQLite::Database direct() { return raw(file_); }

  test::TempDir dir_;
  // Declared after dir_, whose path it uses, because members initialise in declaration order.
  std::filesystem::path file_ = dir_ / "lumivane.db";
  std::unique_ptr<StorageState> state_;
  // Declared after state_, so it is destroyed first and the lock is released before the state
  // goes.
  std::optional<Locked<SQLite::Database>::Guard> guard_;
};

ContextMapping mapping(std::string pattern, std::string type, std::string beat, float frequency,
                       bool enabled = true) {
  // Every mapping from this helper has no id and the context type "Coding".
  return {std::nullopt,    std::move(pattern), std::move(type), "Coding",
          std::move(beat), frequency,          enabled};
}

TEST_F(StorageStatements, SavedMappingsListBackWithTheirIds) {
  ASSERT_TRUE(save_mapping(db(), mapping("code", "app", "Beta", 18.5f)));
  ASSERT_TRUE(save_mapping(db(), mapping("Docs", "window", "Alpha", 10.0f, false)));
  // A fresh table hands out ids 1 and 2 in save order.
  auto listed = list_mappings(db());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_THAT(*listed,
              ElementsAre(ContextMapping{1, "code", "app", "Coding", "Beta", 18.5f, true},
                          ContextMapping{2, "Docs", "window", "Coding", "Alpha", 10.0f, false}));
  // Stored as a REAL and the integer 1 or 0.
  EXPECT_EQ(direct()
                .execAndGet("SELECT group_concat(typeof(beat_frequency) || ':' || enabled, ',') "
                            "FROM context_mappings")
                .getString(),
            "real:1,real:0");
}

TEST_F(StorageStatements, SavingAnExistingPatternAndTypeUpdatesTheRow) {
  ASSERT_TRUE(save_mapping(db(), mapping("code", "app", "Beta", 18.0f)));
  // The planted created_at shows that the second save updates the existing row and leaves that
  // column alone.
  direct().exec("UPDATE context_mappings SET created_at = 12345");
  // The id a caller passes is not used.
  auto again = mapping("code", "app", "Gamma", 40.0f, false);
  again.id = 77;
  ASSERT_TRUE(save_mapping(db(), again));
  // A different pattern_type makes a new row, so rows are matched on pattern with pattern_type.
  // That row is listed with id 3, so the updating save still used up id 2.
  ASSERT_TRUE(save_mapping(db(), mapping("code", "window", "Theta", 6.0f)));

  auto listed = list_mappings(db());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_THAT(*listed,
              ElementsAre(ContextMapping{1, "code", "app", "Coding", "Gamma", 40.0f, false},
                          ContextMapping{3, "code", "window", "Coding", "Theta", 6.0f, true}));
  EXPECT_EQ(direct().execAndGet("SELECT created_at FROM context_mappings WHERE id = 1").getInt64(),
            12345);
}

TEST_F(StorageStatements, DeleteRemovesByIdAndAMissingIdIsNoError) {
  ASSERT_TRUE(save_mapping(db(), mapping("a", "app", "Beta", 18.0f)));
  ASSERT_TRUE(save_mapping(db(), mapping("b", "app", "Beta", 18.0f)));
  EXPECT_TRUE(delete_mapping(db(), 1));
  // An id with no row still succeeds; deleting nothing is not reported as an error.
  EXPECT_TRUE(delete_mapping(db(), 999));
  auto listed = list_mappings(db());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().pattern, "b");
}

TEST_F(StorageStatements, MappingsAreOrderedByTypeThenPatternByteWise) {
  for (const auto& [pattern, type] : std::vector<std::pair<std::string, std::string>>{
           {"a", "window"}, {"b", "app"}, {"B", "window"}, {"\xc3\xa9", "app"}, {"Z", "app"}}) {
    ASSERT_TRUE(save_mapping(db(), mapping(pattern, type, "Beta", 18.0f)));
  }
  auto listed = list_mappings(db());
  ASSERT_TRUE(listed);
  std::vector<std::string> order;
  for (const auto& m : *listed) order.push_back(m.pattern_type + "/" + m.pattern);
  // Byte-wise order puts uppercase Z (0x5A) before b (0x62), and the pattern made of high bytes
  // after both.
  EXPECT_THAT(order, ElementsAre("app/Z", "app/b", "app/\xc3\xa9", "window/B", "window/a"));
}

// Rows written by hand, as another program or an older file might hold them.
TEST_F(StorageStatements, ListReadsEachColumnByItsRule) {
  // A frequency reads as its nearest float, and anything not finite as a float, or not a number at
  // all, reads as 0. Worked case: 16777217 is 2^24+1, which no float holds, so it reads as
  // 16777216. For enabled only the integer 0 is off; any other integer, or any value with no
  // integer form, reads as on.
  struct Case {
    std::string frequency, enabled;  // SQL literals
    float frequency_read;
    bool enabled_read;
  };
  const Case cases[] = {
      {"10", "1", 10.0f, true},  // an INTEGER frequency
      {"0.1", "2", 0.1f, true},  // REAL, rounded to the nearest float
      {"16777217", "-1", 16777216.0f, true},
      // Not finite as a float: listed as 0, so the row can be saved back.
      {"1e300", "0", 0.0f, false},
      {"1e999", "1", 0.0f, true},  // SQLite's own infinity
      {"-1e999", "1", 0.0f, true},
      {"-3.4028234663852886e38", "1", -std::numeric_limits<float>::max(), true},
      {"18.0", "2147483647", 18.0f, true},
      {"18.0", "-2147483648", 18.0f, true},
      {"18.0", "4294967296", 18.0f, true},  // any integer but 0 is on
      {"18.0", "-9223372036854775808", 18.0f, true},
      {"18.0", "1.0", 18.0f, true},  // INTEGER affinity makes 1.0 the integer 1
      {"18.0", "0.0", 18.0f, false},
      // No integer: never an off the user chose, so on.
      {"18.0", "1.5", 18.0f, true},
      {"18.0", "'yes'", 18.0f, true},
      {"18.0", "'no'", 18.0f, true},
      {"18.0", "x'00'", 18.0f, true},
      // A frequency that is no number: 0, like one that is not finite.
      {"'fast'", "1", 0.0f, true},
      {"'18.5 Hz'", "0", 0.0f, false},
      {"x'00'", "1", 0.0f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frequency + " / " + c.enabled);
    direct().exec("DELETE FROM context_mappings");
    // The literals are spliced in as SQL so each keeps the storage class the column's affinity
    // gives it; pattern_type is left to its default.
    direct().exec(
        "INSERT INTO context_mappings (pattern, context_type, beat_type, beat_frequency, enabled) "
        "VALUES ('p', 'Coding', 'Beta', " +
        c.frequency + ", " + c.enabled + ")");
    auto listed = list_mappings(db());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().beat_frequency, c.frequency_read);
    EXPECT_EQ(listed->front().enabled, c.enabled_read);
  }
}

TEST_F(StorageStatements, ListShowsTextColumnsInTheirReadableForm) {
  // Blobs, numbers and NULL in text columns are listed as text. NULL becomes empty and numbers
  // take their text form; valid bytes are kept and invalid ones replaced, and an embedded NUL is
  // kept as part of the length.
  const std::pair<std::string, std::string> cases[] = {
      {"'code'", "code"},
      {"x'61'", "a"},
      {"x'c3a9'", "\xc3\xa9"},
      {"x''", ""},
      {"42", "42"},
      {"1.5", "1.5"},
      {"NULL", ""},
      {"CAST(x'ff' AS TEXT)", "\xEF\xBF\xBD"},
      {"x'61ff62'",
       "a\xEF\xBF\xBD"
       "b"},
      {"CAST(x'610062' AS TEXT)", std::string("a\0b", 3)},
  };
  for (const auto& [value, shown] : cases) {
    SCOPED_TRACE(value);
    // Dropping and recreating the table for each case leaves exactly one row, with id 1.
    direct().exec("DROP TABLE context_mappings");
    // A looser layout, so the values keep their own storage class.
    direct().exec(
        "CREATE TABLE context_mappings (id INTEGER PRIMARY KEY, pattern, pattern_type, "
        "context_type, beat_type, beat_frequency, enabled)");
    // The same value goes into all four text columns, so one expectation checks each of them.
    direct().exec("INSERT INTO context_mappings VALUES (1, " + value + ", " + value + ", " + value +
                  ", " + value + ", 1.0, 1)");
    auto listed = list_mappings(db());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_THAT(*listed, ElementsAre(ContextMapping{1, shown, shown, shown, shown, 1.0f, true}));
  }
}

TEST_F(StorageStatements, AnIdThatIsNoIntegerIsListedWithoutOne) {
  direct().exec("DROP TABLE context_mappings");
  // Without INTEGER PRIMARY KEY the id is an ordinary column.
  direct().exec(
      "CREATE TABLE context_mappings (id, pattern, pattern_type, context_type, beat_type, "
      "beat_frequency, enabled)");
  // An id stored as text makes the reader give that row no id instead of failing the whole list.
  direct().exec(
      "INSERT INTO context_mappings VALUES ('x', 'a', 'app', 'Coding', 'Beta', 1.0, 1), "
      "(5, 'b', 'app', 'Coding', 'Beta', 2.0, 0)");
  auto listed = list_mappings(db());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_THAT(*listed,
              ElementsAre(ContextMapping{std::nullopt, "a", "app", "Coding", "Beta", 1.0f, true},
                          ContextMapping{5, "b", "app", "Coding", "Beta", 2.0f, false}));
}

// Statement errors come back as SQLite's message with no prefix, unlike the open failures.
TEST_F(StorageStatements, StatementErrorsAreSQLitesOwnText) {
  // Binding NaN stores NULL, which the column refuses.
  EXPECT_EQ(save_mapping(db(), mapping("p", "app", "Beta", std::numeric_limits<float>::quiet_NaN()))
                .error(),
            "NOT NULL constraint failed: context_mappings.beat_frequency");
  // The table is dropped through the second connection; the program's connection sees the change
  // because both use the same file.
  direct().exec("DROP TABLE usage_logs");
  EXPECT_EQ(log_usage(db(), {std::nullopt, "Coding", "Beta", "code", 1, 1}).error(),
            "no such table: usage_logs");
  EXPECT_EQ(usage_totals_since(db(), 0).error(), "no such table: usage_logs");
}

TEST_F(StorageStatements, LogUsageAppendsRowsWithTheirOwnIds) {
  // The ids passed in are ignored and the rows get 1 and 2; negative durations and timestamps are
  // stored unchanged as integers.
  ASSERT_TRUE(log_usage(db(), {99, "Coding", "Beta", "code", 600, 1'700'000'000}));
  ASSERT_TRUE(log_usage(db(), {99, "Safety", "None", "Safety", -5, -1}));
  SQLite::Database check = direct();
  SQLite::Statement rows(check,
                         "SELECT id, context_type, beat_type, app_name, duration_secs, timestamp, "
                         "typeof(duration_secs), typeof(timestamp) FROM usage_logs ORDER BY id");
  std::vector<std::string> seen;
  while (rows.executeStep()) {
    std::string line;
    for (int i = 0; i < rows.getColumnCount(); ++i)
      line += (i ? "|" : "") + rows.getColumn(i).getString();
    seen.push_back(line);
  }
  EXPECT_THAT(seen, ElementsAre("1|Coding|Beta|code|600|1700000000|integer|integer",
                                "2|Safety|None|Safety|-5|-1|integer|integer"));
}

TEST_F(StorageStatements, UsageTotalsCountRowsStrictlyAfterTheCutOffLargestFirst) {
  const UsageLog rows[] = {
      {std::nullopt, "Coding", "Beta", "code", 100, 999},   // before
      {std::nullopt, "Coding", "Beta", "code", 200, 1000},  // exactly at the cut-off
      {std::nullopt, "Coding", "Beta", "code", 30, 1001},
      {std::nullopt, "Coding", "Beta", "vim", 40, 5000},
      {std::nullopt, "Reading", "Alpha", "okular", 90, 1001},
      {std::nullopt, "Meeting", "Alpha", "zoom", 5, 2000},
  };
  for (const auto& row : rows) ASSERT_TRUE(log_usage(db(), row));
  // Only rows with timestamp above 1000 count, grouped by context_type across apps: Coding
  // 30+40=70, Reading 90, Meeting 5, listed from the largest total down.
  auto totals = usage_totals_since(db(), 1000);
  ASSERT_TRUE(totals) << totals.error();
  EXPECT_THAT(*totals, ElementsAre(UsageTotal{"Reading", 90}, UsageTotal{"Coding", 70},
                                   UsageTotal{"Meeting", 5}));
  // The one row at 5000 is not after the cut-off, so the result is empty.
  auto none = usage_totals_since(db(), 5000);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace lumivane::storage
