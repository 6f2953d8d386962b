#include "support/json_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "fixtures/test_locale.h"
#include "support/f32_text.h"
#include "support/text.h"

namespace lumivane::json {
namespace {

// Each reader's outcome as one text: the value it read, or its error.
std::string shown(const std::string& value) { return value; }
std::string shown(bool value) { return value ? "true" : "false"; }
std::string shown(std::int64_t value) { return std::to_string(value); }
std::string shown(std::uint64_t value) { return std::to_string(value); }
std::string shown(std::int32_t value) { return std::to_string(value); }
std::string shown(std::uint32_t value) { return std::to_string(value); }
std::string shown(float value) { return f32_log_text(value); }
std::string shown(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : "none";
}

template <auto Reader>
std::string outcome(const Json& value) {
  auto result = Reader(value);
  return result ? shown(*result) : "error: " + result.error();
}

struct ReaderCase {
  const char* input;  // JSON text
  std::string (*read)(const Json&);
  const char* expected;
};

constexpr auto String = outcome<read_string>;
constexpr auto Bool = outcome<read_bool>;
constexpr auto I64 = outcome<read_i64>;
constexpr auto U64 = outcome<read_u64>;
constexpr auto I32 = outcome<read_i32>;
constexpr auto U32 = outcome<read_u32>;
constexpr auto F32 = outcome<read_f32>;
constexpr auto OptI64 = outcome<read_optional_i64>;

const ReaderCase kReaderCases[] = {
    // Texts: only JSON strings; every other kind is named in the error.
    {R"("abc")", String, "abc"},
    {"true", String, "error: invalid type: boolean `true`, expected a string"},
    {"null", String, "error: invalid type: null, expected a string"},
    {"[1]", String, "error: invalid type: sequence, expected a string"},
    {"{}", String, "error: invalid type: map, expected a string"},
    {"5", String, "error: invalid type: integer `5`, expected a string"},
    {"-5", String, "error: invalid type: integer `-5`, expected a string"},
    // Booleans: true or false only, never a number or text.
    {"false", Bool, "false"},
    {"1", Bool, "error: invalid type: integer `1`, expected a boolean"},
    {R"("x")", Bool, R"(error: invalid type: string "x", expected a boolean)"},
    {R"("a\"b\\c\n\u0001é")", Bool,
     R"(error: invalid type: string "a\"b\\c\n\u0001é", expected a boolean)"},
    // i64: the whole signed range; a fraction is a type error, range a value error.
    {"9223372036854775807", I64, "9223372036854775807"},
    {"-9223372036854775808", I64, "-9223372036854775808"},
    {"9223372036854775808", I64,
     "error: invalid value: integer `9223372036854775808`, expected i64"},
    {"18446744073709551615", I64,
     "error: invalid value: integer `18446744073709551615`, expected i64"},
    // Past u64 the parser holds a float.
    {"18446744073709551616", I64,
     "error: invalid type: floating point `1.8446744073709552e19`, expected i64"},
    {"1.5", I64, "error: invalid type: floating point `1.5`, expected i64"},
    {"1.0", I64, "error: invalid type: floating point `1.0`, expected i64"},
    {"3e2", I64, "error: invalid type: floating point `300.0`, expected i64"},
    {R"("5")", I64, R"(error: invalid type: string "5", expected i64)"},
    {"null", I64, "error: invalid type: null, expected i64"},
    // Narrower and unsigned integers.
    {"18446744073709551615", U64, "18446744073709551615"},
    {"-1", U64, "error: invalid value: integer `-1`, expected u64"},
    {"-2147483648", I32, "-2147483648"},
    {"2147483648", I32, "error: invalid value: integer `2147483648`, expected i32"},
    {"4294967296", I32, "error: invalid value: integer `4294967296`, expected i32"},
    {"-2147483649", I32, "error: invalid value: integer `-2147483649`, expected i32"},
    {"4294967295", U32, "4294967295"},
    {"4294967296", U32, "error: invalid value: integer `4294967296`, expected u32"},
    // f32: any number, an integer too; past the float range it is infinite.
    {"10", F32, "10"},
    {"-3", F32, "-3"},
    {"0.1", F32, "0.1"},
    {"3.4028235e38", F32, "340282346638528859811704183484516925440"},
    {"1e39", F32, "inf"},
    {"-1e39", F32, "-inf"},
    {R"("0.1")", F32, R"(error: invalid type: string "0.1", expected f32)"},
    {"null", F32, "error: invalid type: null, expected f32"},
    {"true", F32, "error: invalid type: boolean `true`, expected f32"},
    // Optional i64: null is none, anything else as i64.
    {"null", OptI64, "none"},
    {"99", OptI64, "99"},
    {"1.5", OptI64, "error: invalid type: floating point `1.5`, expected i64"},
    {R"("x")", OptI64, R"(error: invalid type: string "x", expected i64)"},
};

// Numbers read and are described the same in every locale: nlohmann's
// reader hands strtod the locale's own decimal point, so "0.1" does not stop
// at the point under a decimal-comma locale (de_DE).
class JsonReaderInLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(JsonReaderInLocale, TypedReadersAcceptTheirTypeAndNameTheMismatch) {
  auto locale = test::ScopedLocale::use(GetParam());
  if (!locale) GTEST_SKIP() << locale.error();
  for (const ReaderCase& c : kReaderCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.read(Json::parse(c.input)), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, JsonReaderInLocale, ::testing::Values("C", "de_DE.UTF-8"),
                         test::LocaleTestName());

TEST(JsonReader, FloatTextIsShortestWithPointOrExponent) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {300.0, "300.0"},
      {123456.789, "123456.789"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e300, "1e300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(float_text(value), text);
  }
}

TEST(JsonReader, RecordHelperTexts) {
  EXPECT_EQ(missing_field("pattern"), "missing field `pattern`");
  EXPECT_EQ(duplicate_field("id"), "duplicate field `id`");
  EXPECT_EQ(invalid_length(3, "struct ContextMapping with 7 elements"),
            "invalid length 3, expected struct ContextMapping with 7 elements");
  EXPECT_EQ(invalid_type(Json("x"), "struct ContextMapping"),
            R"(invalid type: string "x", expected struct ContextMapping)");
}

// A two-field record: a required text and an optional integer.
struct Pair {
  std::string name;
  std::optional<std::int64_t> count;
};

std::string read_pair(const char* text) {
  Pair pair;
  const FieldReader fields[] = {
      field("name", pair.name, read_string),
      field("count", pair.count, read_optional_i64, /*optional=*/true),
  };
  const auto read = read_record(Json::parse(text), "Pair", fields);
  if (!read) return "error: " + read.error();
  return pair.name + "/" + (pair.count ? std::to_string(*pair.count) : "none");
}

TEST(JsonReader, RecordFromObjectOrArray) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"count": 2, "name": "a"})", "a/2"},
      {R"({"name": "a", "other": [1, {}]})", "a/none"},
      {R"({"name": "a", "count": null})", "a/none"},
      {R"({"count": 2})", "error: missing field `name`"},
      // Values are read in the object's key order, before looking for gaps.
      {R"({"count": "x"})", R"(error: invalid type: string "x", expected i64)"},
      {R"(["a", 3])", "a/3"},
      {R"(["a", null])", "a/none"},
      {R"(["a"])", "error: invalid length 1, expected struct Pair with 2 elements"},
      {R"([])", "error: invalid length 0, expected struct Pair with 2 elements"},
      {R"(["a", 1, 2])", "error: invalid length 3, expected fewer elements in array"},
      {R"([1, 2, 3])", "error: invalid type: integer `1`, expected a string"},
      {R"("a")", R"(error: invalid type: string "a", expected struct Pair)"},
      {"null", "error: invalid type: null, expected struct Pair"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_pair(text), expected);
  }
}

TEST(JsonReader, ParseRejectsAKeyRepeatedInOneObject) {
  const std::pair<const char*, const char*> refused[] = {
      {R"({"a": 1, "a": 2})", "duplicate field `a`"},
      {R"({"x": [{"b": 1, "c": 0, "b": 2}]})", "duplicate field `b`"},
      // The repeat comes before the text breaks off, so it is the first fault.
      {R"({"a": 1, "a": 2)", "duplicate field `a`"},
  };
  for (const auto& [text, expected] : refused) {
    SCOPED_TRACE(text);
    const auto parsed = parse_rejecting_duplicates(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), expected);
  }

  // The same key in different objects is no repeat; key order is kept.
  const auto parsed = parse_rejecting_duplicates(R"({"b": {"b": 1}, "a": [{"a": 1}, {"a": 2}]})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->dump(), R"({"b":{"b":1},"a":[{"a":1},{"a":2}]})");
}

// A member nested tens of thousands of levels deep, before and after other
// members of its object: reading it must not recurse once per level.
TEST(JsonReader, ParseReadsDeeplyNestedMembersAnywhereInTheirObject) {
  constexpr int kDepth = 60'000;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  for (const std::string& text : {R"({"deep": )" + deep + R"(, "after": {"a": 1}, "last": 2})",
                                  R"({"first": 0, "deep": )" + deep + "}"}) {
    SCOPED_TRACE(text.substr(0, 20));
    const auto parsed = parse_rejecting_duplicates(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    std::string keys;
    for (const auto& [key, value] : parsed->items()) keys += key + ' ';
    EXPECT_EQ(keys, text.starts_with(R"({"deep")") ? "deep after last " : "first deep ");
    int depth = 1;
    for (const Json* level = &parsed->at("deep"); level->is_array() && !level->empty();
         level = &level->front())
      ++depth;
    EXPECT_EQ(depth, kDepth);
  }
  const auto repeated = parse_rejecting_duplicates(R"({"deep": )" + deep + R"(, "deep": 1})");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error(), "duplicate field `deep`");
}

TEST(JsonReader, ParseRefusesWhatIsNotStrictJson) {
  for (const char* text :
       {"", R"({"a": )", "{} x", "/* c */ {}", "[1,]", "1e999", "'a'", "\"\xff\""}) {
    SCOPED_TRACE(text);
    const auto parsed = parse_rejecting_duplicates(text);
    ASSERT_FALSE(parsed.has_value());
    // The parser's own description, without its internal tag, and valid UTF-8
    // even where it quotes ill-formed input, so it can be sent as a JSON string.
    EXPECT_FALSE(parsed.error().starts_with("[")) << parsed.error();
    EXPECT_NE(parsed.error().find("pars"), std::string::npos) << parsed.error();
    EXPECT_TRUE(is_valid_utf8(parsed.error()));
  }
  const auto positioned = parse_rejecting_duplicates("{\"a\": 1\n, \"b\" 2}");
  ASSERT_FALSE(positioned.has_value());
  EXPECT_NE(positioned.error().find("line 2, column 7"), std::string::npos) << positioned.error();
}

}  // namespace
}  // namespace lumivane::json
