// Preferences: the value parsers and the JSON form (PrefParsing, PrefsJson),
// and reading and writing them in a real database file (PrefsStore).

#include "storage/preferences.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "fixtures/temp_dir.h"
#include "storage/storage_state.h"

namespace lumivane::storage {
namespace {

// Expected values for the infinite and NaN cases.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Same value, same sign of zero, and any NaN matches any NaN.
bool same_float(std::optional<float> a, std::optional<float> b) {
  // Two absent values are equal, but an absent value never equals a present one.
  if (!a || !b) return a.has_value() == b.has_value();
  // Any NaN matches any NaN, whatever its sign or payload, so "-nan" may equal kNaN.
  if (std::isnan(*a) || std::isnan(*b)) return std::isnan(*a) && std::isnan(*b);
  // `==` alone treats -0 and +0 as equal, so the sign bit is compared as well.
  return *a == *b && std::signbit(*a) == std::signbit(*b);
}

// The accepted text is an optional sign, then digits with an optional point, then an optional
// exponent. `inf`, `infinity` and `nan` are also accepted in any case. Whitespace, hexadecimal
// forms, suffixes and embedded NULs are all refused.
TEST(PrefParsing, FloatsFollowTheDecimalGrammarAndRoundToNearest) {
  // 16777217 is 2^24 + 1, which lies halfway between the floats 16777216 and 16777218; ties go to
  // the even mantissa, giving 16777216. 1.000000059604644775390625 is exactly 1 + 2^-24, halfway
  // between 1 and the next float 1 + 2^-23, so it rounds to 1, while one unit more in the last
  // digit rounds up. 7.1e-46 is just above half of denorm_min (about 1.4e-45), so it rounds up to
  // denorm_min. "0e99999999999" stays zero despite its exponent.
  const std::pair<std::string, std::optional<float>> cases[] = {
      {"0.5", 0.5f},
      {"0.025", 0.025f},
      {"1e3", 1000.0f},
      {".5", 0.5f},
      {"5.", 5.0f},
      {"+0.5", 0.5f},
      {"-1E-3", -0.001f},
      {"1e+3", 1000.0f},
      {"007", 7.0f},
      {"-0", -0.0f},
      {"inf", kInf},
      {"+INF", kInf},
      {"-Infinity", -kInf},
      {"NaN", kNaN},
      {"-nan", kNaN},
      // Rounded once, from the full text, to the nearest float (ties to even).
      {"0.1", 0.1f},
      {"16777217", 16777216.0f},
      {"1.000000059604644775390625", 1.0f},
      {"1.000000059604644775390626", std::nextafter(1.0f, 2.0f)},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"7.1e-46", std::numeric_limits<float>::denorm_min()},
      // Beyond the range: infinities and zeros of the right sign.
      {"1e39", kInf},
      {"-1e99999999999999999999", -kInf},
      {"1e-50", 0.0f},
      {"-0.00001e-99999999999", -0.0f},
      {"0e99999999999", 0.0f},
      // Not the grammar.
      {"", std::nullopt},
      {"abc", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"e3", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,5", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"0x1p3", std::nullopt},
      {"0x10", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"\t1", std::nullopt},
      {"in", std::nullopt},
      {"infinit", std::nullopt},
      {"infinityy", std::nullopt},
      {"nan(1)", std::nullopt},
      {"1f", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parse_pref_float(text);
    // Prints what was parsed, or "nothing", next to the text.
    EXPECT_TRUE(same_float(parsed, expected))
        << '"' << text << "\" gave " << (parsed ? std::to_string(*parsed) : "nothing");
  }
}

// The accepted text is an optional '+' and decimal digits, with leading zeros allowed. Anything
// above 18446744073709551615 is refused rather than wrapped, and so is any '-', even "-0".
TEST(PrefParsing, IntervalsArePlainUnsignedDecimals) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"7", 7},
      {"+7", 7},
      {"0", 0},
      {"0030", 30},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-7", std::nullopt},
      {"-0", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"7.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_pref_interval(text), expected) << '"' << text << '"';
}

// Keys follow the field order. The defaults give volume 0.025, a carrier of 200.0 printed with its
// point, and an interval of 3.
TEST(PrefsJson, KeysInFieldOrderWithTheirWireForms) {
  EXPECT_EQ(
      to_json(UserPrefs{}).dump(),
      R"({"volume":0.025,"carrier_frequency":200.0,"detection_interval_secs":3,"auto_start":true,)"
      R"("minimize_to_tray":true,"telemetry_opt_in":false,"safety_warning_accepted":false,)"
      R"("onboarding_completed":false,"safety_ack_version":null})");

  // Every field is moved off its default to check each wire form.
  UserPrefs changed;
  changed.volume = kNaN;
  changed.carrier_frequency = -kInf;
  changed.detection_interval_secs = std::numeric_limits<std::uint64_t>::max();
  changed.auto_start = false;
  changed.minimize_to_tray = false;
  changed.telemetry_opt_in = true;
  changed.safety_warning_accepted = true;
  changed.onboarding_completed = true;
  changed.safety_ack_version = "";
  // NaN and infinities become null. The 64-bit maximum prints exactly. An empty version stays ""
  // rather than null, so an empty string is distinct from no version.
  EXPECT_EQ(
      to_json(changed).dump(),
      R"({"volume":null,"carrier_frequency":null,"detection_interval_secs":18446744073709551615,)"
      R"("auto_start":false,"minimize_to_tray":false,"telemetry_opt_in":true,)"
      R"("safety_warning_accepted":true,"onboarding_completed":true,"safety_ack_version":""})");
}

// Each test opens a fresh database file in its own directory. `read` and `write` go through the
// program's own connection, while `direct` opens a separate connection to set up or inspect rows
// without going through `set_pref`.
class PrefsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = StorageState::open(dir_ / "lumivane.db");
    // A failed open aborts the test in SetUp, before any test body can use a null `state_`.
    ASSERT_TRUE(opened) << opened.error();
    state_ = std::move(*opened);
  }
  std::expected<UserPrefs, std::string> read() { return get_prefs(*state_->connection().lock()); }
  std::expected<void, std::string> write(std::string_view key, std::string_view value) {
    return set_pref(*state_->connection().lock(), key, value);
  }
  SQLite::Database direct() {
    return SQLite::Database((dir_ / "lumivane.db").string(), SQLite::OPEN_READWRITE);
  }

  // Members are destroyed in reverse order, so `state_` closes the database before `dir_` is
  // destroyed.
  test::TempDir dir_;
  std::unique_ptr<StorageState> state_;
};

// Opening creates the table, so a table with no rows reads as all defaults rather than as an
// error.
TEST_F(PrefsStore, AnEmptyTableGivesTheDefaults) {
  auto prefs = read();
  ASSERT_TRUE(prefs) << prefs.error();
  EXPECT_EQ(*prefs, UserPrefs{});
}

// Each key is parsed by its own rule, and a value its rule refuses leaves that field at its
// default instead of failing the read. Booleans take only the exact lowercase "true" or "false".
// Unknown keys and keys in another case are ignored.
TEST_F(PrefsStore, EachKeyIsReadByItsRule) {
  struct Case {
    std::string key, value;
    // The callback changes the defaults into the prefs this one row should give.
    std::function<void(UserPrefs&)> expect;  // applied to the defaults
  };
  const Case cases[] = {
      {"volume", "0.5", [](UserPrefs& p) { p.volume = 0.5f; }},  // no clamping here
      {"volume", "abc", [](UserPrefs&) {}},
      {"volume", "0x1p-3", [](UserPrefs&) {}},
      {"volume", "-1", [](UserPrefs& p) { p.volume = -1.0f; }},
      {"carrier_frequency", "1e3", [](UserPrefs& p) { p.carrier_frequency = 1000.0f; }},
      {"carrier_frequency", " 300", [](UserPrefs&) {}},
      {"detection_interval_secs", "+7", [](UserPrefs& p) { p.detection_interval_secs = 7; }},
      {"detection_interval_secs", "-7", [](UserPrefs&) {}},
      {"detection_interval_secs", " 7", [](UserPrefs&) {}},
      {"detection_interval_secs", "7.0", [](UserPrefs&) {}},
      {"detection_interval_secs", "", [](UserPrefs&) {}},
      {"auto_start", "false", [](UserPrefs& p) { p.auto_start = false; }},
      {"auto_start", "False", [](UserPrefs&) {}},
      {"auto_start", "0", [](UserPrefs&) {}},
      {"minimize_to_tray", "false", [](UserPrefs& p) { p.minimize_to_tray = false; }},
      {"minimize_to_tray", "no", [](UserPrefs&) {}},
      {"telemetry_opt_in", "true", [](UserPrefs& p) { p.telemetry_opt_in = true; }},
      {"telemetry_opt_in", "TRUE", [](UserPrefs&) {}},
      {"telemetry_opt_in", "1", [](UserPrefs&) {}},
      {"safety_warning_accepted", "true", [](UserPrefs& p) { p.safety_warning_accepted = true; }},
      {"safety_warning_accepted", "true ", [](UserPrefs&) {}},
      {"onboarding_completed", "true", [](UserPrefs& p) { p.onboarding_completed = true; }},
      {"onboarding_completed", "yes", [](UserPrefs&) {}},
      {"safety_ack_version", "0.1.0", [](UserPrefs& p) { p.safety_ack_version = "0.1.0"; }},
      {"safety_ack_version", "", [](UserPrefs& p) { p.safety_ack_version = ""; }},
      {"Volume", "0.5", [](UserPrefs&) {}},  // keys match exactly
      {"safety_ack_timestamp", "1700000000000", [](UserPrefs&) {}},
      {"gamma_enabled", "true", [](UserPrefs&) {}},
      {"anything else", "true", [](UserPrefs&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = \"" + c.value + "\"");
    // The table is emptied first, so each case reads exactly its one row.
    direct().exec("DELETE FROM user_prefs");
    ASSERT_TRUE(write(c.key, c.value));
    UserPrefs expected;
    c.expect(expected);
    auto prefs = read();
    ASSERT_TRUE(prefs) << prefs.error();
    EXPECT_EQ(*prefs, expected);
  }
}

// A second write to a key replaces its row instead of adding one. A value with an embedded NUL
// must be stored whole.
TEST_F(PrefsStore, SetPrefReplacesTheValueOfAnExistingKey) {
  ASSERT_TRUE(write("minimize_to_tray", "false"));
  ASSERT_TRUE(write("minimize_to_tray", "true"));
  const std::string with_nul("a\0b", 3);
  ASSERT_TRUE(write("note", with_nul));
  auto db = direct();
  EXPECT_EQ(
      db.execAndGet("SELECT count(*) FROM user_prefs WHERE key = 'minimize_to_tray'").getInt64(),
      1);
  EXPECT_EQ(
      db.execAndGet("SELECT value FROM user_prefs WHERE key = 'minimize_to_tray'").getString(),
      "true");
  // Bound with its full length, stored as text.
  EXPECT_EQ(db.execAndGet("SELECT typeof(value) || length(CAST(value AS BLOB)) FROM user_prefs "
                          "WHERE key = 'note'")
                .getString(),
            "text3");
  // The replaced value is also what `get_prefs` reads.
  auto prefs = read();
  ASSERT_TRUE(prefs);
  EXPECT_TRUE(prefs->minimize_to_tray);
}

// The raw bytes of the database file, used to detect any rewrite.
std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Rows another program could have written: a value that cannot be read as text
// under a key the program does not use is ignored, under a known key it counts
// as that key's default, and no row ends the read of the others.
TEST_F(PrefsStore, AnUnreadableRowHidesNothingElse) {
  struct Case {
    std::string row;                         // (key, value) as SQL literals
    std::function<void(UserPrefs&)> expect;  // applied to the readable rows' prefs
  };
  // Takes a pointer to a member and returns a callback that restores that one field to its
  // default.
  const auto reset = [](auto field) {
    return [field](UserPrefs& prefs) { prefs.*field = UserPrefs{}.*field; };
  };
  // Only the four written keys hold non-default values. An unreadable value under one of them
  // therefore shows as that field's reset, while one under an unwritten known key, such as
  // carrier_frequency or auto_start, changes nothing.
  const Case cases[] = {
      {"('theme', x'00ff')", [](UserPrefs&) {}},
      {"('theme', CAST(x'c0af' AS TEXT))", [](UserPrefs&) {}},
      // The key column allows NULL; a key that is no text is no known key,
      // even when its bytes spell one.
      {"(NULL, 'false')", [](UserPrefs&) {}},
      {"(x'6175746f5f7374617274', 'false')", [](UserPrefs&) {}},  // "auto_start"
      {"(CAST(x'ff' AS TEXT), 'false')", [](UserPrefs&) {}},
      {"('volume', x'302e33')", reset(&UserPrefs::volume)},  // the bytes of "0.3"
      {"('volume', CAST(x'c0af' AS TEXT))", reset(&UserPrefs::volume)},
      {"('carrier_frequency', x'')", [](UserPrefs&) {}},
      {"('detection_interval_secs', x'37')", [](UserPrefs&) {}},
      {"('auto_start', x'66616c7365')", [](UserPrefs&) {}},          // "false"
      {"('onboarding_completed', x'74727565')", [](UserPrefs&) {}},  // "true"
      {"('safety_warning_accepted', x'74727565')", reset(&UserPrefs::safety_warning_accepted)},
      {"('safety_ack_version', x'302e312e30')", reset(&UserPrefs::safety_ack_version)},
      {"('safety_ack_version', CAST(x'302eff' AS TEXT))", reset(&UserPrefs::safety_ack_version)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    direct().exec("DELETE FROM user_prefs");
    for (const auto& [key, value] :
         {std::pair{"volume", "0.5"}, std::pair{"safety_warning_accepted", "true"},
          std::pair{"safety_ack_version", "0.2.14"}, std::pair{"minimize_to_tray", "false"}}) {
      ASSERT_TRUE(write(key, value));
    }
    // Replaces the readable row of the same key, if there is one.
    direct().exec("INSERT OR REPLACE INTO user_prefs (key, value) VALUES " + c.row);
    // The bytes are taken before reading, because reading must leave the file untouched.
    const std::string before = file_bytes(dir_ / "lumivane.db");

    UserPrefs expected;
    expected.volume = 0.5f;
    expected.safety_warning_accepted = true;
    expected.safety_ack_version = "0.2.14";
    expected.minimize_to_tray = false;
    c.expect(expected);
    auto prefs = read();
    ASSERT_TRUE(prefs) << prefs.error();
    EXPECT_EQ(*prefs, expected);
    // A read that repaired or deleted the odd row would change the file and fail here.
    EXPECT_EQ(file_bytes(dir_ / "lumivane.db"), before) << "reading rewrote the file";
  }
}

// A table of another layout keeps any storage class, NULL included.
TEST_F(PrefsStore, ValuesThatAreNoTextInALooserLayoutCountAsTheDefault) {
  // Columns without types store integers, reals, NULL and non-text keys exactly as given.
  direct().exec("DROP TABLE user_prefs");
  direct().exec("CREATE TABLE user_prefs (key, value)");
  // Only ('telemetry_opt_in', 'true') is text under a known key. The integer 1, the real 0.5, the
  // NULL and the integer key 7 all count as defaults or are ignored.
  direct().exec(
      "INSERT INTO user_prefs VALUES ('safety_warning_accepted', 1), ('volume', 0.5), "
      "('detection_interval_secs', NULL), ('telemetry_opt_in', 'true'), (7, 'x')");
  UserPrefs expected;
  expected.telemetry_opt_in = true;
  auto prefs = read();
  ASSERT_TRUE(prefs) << prefs.error();
  EXPECT_EQ(*prefs, expected);
}

// A missing table is not treated as empty: the database's error message is passed through
// unchanged.
TEST_F(PrefsStore, AMissingTableIsStillAnError) {
  direct().exec("DROP TABLE user_prefs");
  auto prefs = read();
  ASSERT_FALSE(prefs);
  EXPECT_EQ(prefs.error(), "no such table: user_prefs");
}

}  // namespace
}  // namespace lumivane::storage
