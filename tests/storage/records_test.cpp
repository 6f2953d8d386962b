/*
 * Checks how stored records are read from and written to JSON. read_context_mapping and
 * read_usage_log each accept either an object keyed by field name or an array in field order, and
 * return an expected-style result whose error text is compared word for word. The outcome helper
 * runs text through the duplicate-rejecting parser first, so refusals from parsing and from
 * reading arrive as one string. The round-trip tests check that to_json writes fields in
 * declaration order and that its output reads back to an equal record.
 */
#include "storage/records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

#include "support/json_reader.h"

namespace lumivane::storage {
namespace {

using json::Json;

// Parses as command arguments are parsed, then reads the record; the outcome
// is "ok" or the error text.
template <typename Reader>
std::string outcome(const char* text, Reader reader) {
  // Text the parser refuses yields the parser's own message as the outcome, so such cases are
  // compared against that message and never reach the reader.
  const auto parsed = json::parse_rejecting_duplicates(text);
  if (!parsed) return parsed.error();
  const auto read = reader(*parsed);
  // A successful read is reduced to "ok", so the table tests check only whether a form is accepted
  // and, if not, the exact message.
  return read ? "ok" : read.error();
}

// Object form with every field but "id"; the reader fills the absent id with nullopt instead of
// reporting it missing.
constexpr auto kMapping = R"({"pattern": "code", "pattern_type": "app", "context_type": "Coding",
  "beat_type": "Beta", "beat_frequency": 15.0, "enabled": true})";

TEST(ContextMappingJson, ObjectWithoutIdReadsEveryField) {
  const auto mapping = read_context_mapping(Json::parse(kMapping));
  ASSERT_TRUE(mapping.has_value()) << mapping.error();
  // Fields compare in declaration order: id, pattern, pattern_type, context_type, beat_type,
  // beat_frequency, enabled.
  EXPECT_EQ(*mapping, (ContextMapping{std::nullopt, "code", "app", "Coding", "Beta", 15.0f, true}));
}

TEST(ContextMappingJson, AnyNumberIsAFrequencyAndAnyTextIsKept) {
  // Key order does not matter, the JSON integer 10 is accepted where a float is expected, and text
  // such as "?" or "" is kept without being checked against any set of names.
  const auto mapping = read_context_mapping(Json::parse(
      R"({"enabled": false, "beat_frequency": 10, "beat_type": "?", "context_type": "",
          "pattern_type": "regex", "pattern": "x", "id": 4})"));
  ASSERT_TRUE(mapping.has_value()) << mapping.error();
  EXPECT_EQ(*mapping, (ContextMapping{4, "x", "regex", "", "?", 10.0f, false}));
}

// The frequency is any number whose nearest 32-bit float is finite; one that
// rounds to an infinity could be stored but never sent back by the page.
TEST(ContextMappingJson, FrequenciesMustRoundToAFiniteFloat) {
  // The number is spliced in as raw text so the parser sees exactly the digits under test, not a
  // value already rounded by C++.
  const auto with_frequency = [](const std::string& number) {
    return R"({"pattern": "a", "pattern_type": "app", "context_type": "Coding",
               "beat_type": "Beta", "enabled": true, "beat_frequency": )" +
           number + "}";
  };
  // Worked case: 3.40282356e38 lies past the largest float 3.4028235e38 but closer to it than to
  // the point where rounding goes to infinity, so it is accepted; 3.5e38 and 1e39 lie beyond that
  // point and are refused.
  const std::pair<std::string, std::string> cases[] = {
      {"3.4028235e38", "ok"},  // the largest float
      {"-3.4028235e38", "ok"},
      {"3.40282356e38", "ok"},  // past it, but still rounds down to it
      {"0", "ok"},
      {"-5", "ok"},
      {"1e-50", "ok"},  // rounds to zero, which is finite
      {"1e39", "invalid value: floating point `1e39`, expected a finite f32"},
      {"-1e39", "invalid value: floating point `-1e39`, expected a finite f32"},
      {"3.5e38", "invalid value: floating point `3.5e38`, expected a finite f32"},
      {"1e300", "invalid value: floating point `1e300`, expected a finite f32"},
  };
  for (const auto& [number, expected] : cases) {
    SCOPED_TRACE(number);
    EXPECT_EQ(outcome(with_frequency(number).c_str(), read_context_mapping), expected);
  }
  // The array form reads the field the same way.
  EXPECT_EQ(outcome(R"([null, "a", "app", "Coding", "Beta", 1e39, true])", read_context_mapping),
            "invalid value: floating point `1e39`, expected a finite f32");
  // JSON text has no NaN; a value built in code may still hold one.
  Json built = Json::parse(with_frequency("1"));
  // Assigning to the parsed value puts into the field a double that the text form cannot express;
  // the message names it `NaN` here and `inf` for the infinity below.
  built["beat_frequency"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(read_context_mapping(built).error(),
            "invalid value: floating point `NaN`, expected a finite f32");
  built["beat_frequency"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(read_context_mapping(built).error(),
            "invalid value: floating point `inf`, expected a finite f32");
}

TEST(ContextMappingJson, ArrayInFieldOrder) {
  // In the array form position 0 is the id, with null meaning none, and the integer 15 reads as
  // 15.0f.
  const auto mapping =
      read_context_mapping(Json::parse(R"([null, "code", "app", "Coding", "Beta", 15, true])"));
  ASSERT_TRUE(mapping.has_value()) << mapping.error();
  EXPECT_EQ(*mapping, (ContextMapping{std::nullopt, "code", "app", "Coding", "Beta", 15.0f, true}));

  // A numeric first element becomes the id; 0.5 is exact in a float, so no rounding is involved.
  const auto with_id =
      read_context_mapping(Json::parse(R"([7, "code", "window", "Coding", "Beta", 0.5, false])"));
  ASSERT_TRUE(with_id.has_value()) << with_id.error();
  EXPECT_EQ(with_id->id, 7);
}

TEST(ContextMappingJson, RefusedForms) {
  // Types are strict: 1 is no boolean, "15" no number, null no string and "7" no id. For missing
  // keys the first absent field in declaration order is named, so with pattern and context_type
  // given, the error names pattern_type, not beat_type.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"pattern": "a", "pattern_type": "app", "context_type": "Coding", "beat_type": "Beta",
           "beat_frequency": 15, "enabled": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"pattern": "a", "pattern_type": "app", "context_type": "Coding", "beat_type": "Beta",
           "beat_frequency": "15", "enabled": true})",
       R"(invalid type: string "15", expected f32)"},
      {R"({"pattern": null, "pattern_type": "app", "context_type": "Coding", "beat_type": "Beta",
           "beat_frequency": 15, "enabled": true})",
       "invalid type: null, expected a string"},
      {R"({"id": "7", "pattern": "a", "pattern_type": "app", "context_type": "Coding",
           "beat_type": "Beta", "beat_frequency": 15, "enabled": true})",
       R"(invalid type: string "7", expected i64)"},
      {R"({"pattern": "a", "pattern": "b", "pattern_type": "app", "context_type": "Coding",
           "beat_type": "Beta", "beat_frequency": 15, "enabled": true})",
       "duplicate field `pattern`"},
      // The first gap in field order is named, whatever the keys given.
      {"{}", "missing field `pattern`"},
      {R"({"enabled": true, "beat_frequency": 1, "pattern": "a", "context_type": "Coding"})",
       "missing field `pattern_type`"},
      // Values are read in the object's order, so the first bad one is named.
      {R"({"enabled": 1, "pattern": 5})", "invalid type: integer `1`, expected a boolean"},
      {R"([null, "a", "app"])", "invalid length 3, expected struct ContextMapping with 7 elements"},
      {R"(["a", "app", "Coding", "Beta", 15, true])", R"(invalid type: string "a", expected i64)"},
      {R"([null, "a", "app", "Coding", "Beta", 15])",
       "invalid length 6, expected struct ContextMapping with 7 elements"},
      {R"([null, "a", "app", "Coding", "Beta", 15, true, "extra"])",
       "invalid length 8, expected fewer elements in array"},
      {R"([null, "a", "app", "Coding", "Beta", 15, 1, "extra"])",
       "invalid type: integer `1`, expected a boolean"},
      {R"("x")", R"(invalid type: string "x", expected struct ContextMapping)"},
      {"true", "invalid type: boolean `true`, expected struct ContextMapping"},
  };
  // In arrays the elements are read before the length is judged. A six-element array starting with
  // "a" fails on the id type, and an eight-element one fails on a bad seventh element before the
  // extra one is reported.
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome(text, read_context_mapping), expected);
  }
}

TEST(UsageLogJson, ObjectAndArrayForms) {
  // An unknown key such as "note" is ignored, and keys may come in any order.
  const auto log = read_usage_log(Json::parse(
      R"({"note": "ignored", "timestamp": 1700000000, "id": 99, "app_name": "code",
          "duration_secs": 300, "beat_type": "Beta", "context_type": "Coding"})"));
  ASSERT_TRUE(log.has_value()) << log.error();
  EXPECT_EQ(*log, (UsageLog{99, "Coding", "Beta", "code", 300, 1700000000}));

  // Negative durations and a zero timestamp are accepted; the reader sets no range on either.
  const auto from_array =
      read_usage_log(Json::parse(R"([null, "Safety", "None", "Safety", -1, 0])"));
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(*from_array, (UsageLog{std::nullopt, "Safety", "None", "Safety", -1, 0}));
}

TEST(UsageLogJson, RefusedForms) {
  // 9223372036854775808 is one past the largest i64, so it is an invalid value, while 1.5 and null
  // are invalid types. The {"id": 1, "id": 2} case shows a repeated key is reported ahead of the
  // fields it lacks.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"context_type": "Coding", "beat_type": "Beta", "app_name": "code",
           "duration_secs": 300})",
       "missing field `timestamp`"},
      {R"({"context_type": "Coding", "beat_type": "Beta", "app_name": "code",
           "duration_secs": 1.5, "timestamp": 0})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"context_type": "Coding", "beat_type": "Beta", "app_name": "code",
           "duration_secs": 1, "timestamp": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"context_type": "Coding", "beat_type": "Beta", "app_name": "code",
           "duration_secs": 1, "timestamp": null})",
       "invalid type: null, expected i64"},
      {R"({"id": 1, "id": 2})", "duplicate field `id`"},
      {R"([null, "Coding", "Beta", "code", 300])",
       "invalid length 5, expected struct UsageLog with 6 elements"},
      {R"([null, "Coding", "Beta", "code", 300, 0, 0])",
       "invalid length 7, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct UsageLog"},
      {"null", "invalid type: null, expected struct UsageLog"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome(text, read_usage_log), expected);
  }
}

TEST(RecordJson, WrittenInFieldOrderAndReadBack) {
  const ContextMapping mapping{std::nullopt, "code", "app", "Coding", "Beta", 0.025f, true};
  // to_json writes an absent id as null and keeps declaration order in the dumped text.
  const Json mapping_json = to_json(mapping);
  EXPECT_EQ(mapping_json.dump(),
            R"({"id":null,"pattern":"code","pattern_type":"app","context_type":"Coding",)"
            R"("beat_type":"Beta","beat_frequency":0.025,"enabled":true})");
  EXPECT_EQ(read_context_mapping(Json::parse(mapping_json.dump())), mapping);

  const ContextMapping stored{12, "Firefox \"dev\"", "window", "Browsing", "Alpha", 10.0f, false};
  // A whole float is dumped as 10.0, keeping the decimal point, and the escaped quotes in the
  // pattern survive the round trip.
  EXPECT_EQ(to_json(stored)["beat_frequency"].dump(), "10.0");
  EXPECT_EQ(read_context_mapping(Json::parse(to_json(stored).dump())), stored);

  const UsageLog log{99, "Coding", "Beta", "code", 300, 1700000000};
  const Json log_json = to_json(log);
  EXPECT_EQ(log_json.dump(),
            R"({"id":99,"context_type":"Coding","beat_type":"Beta","app_name":"code",)"
            R"("duration_secs":300,"timestamp":1700000000})");
  EXPECT_EQ(read_usage_log(Json::parse(log_json.dump())), log);

  const UsageLog no_id{std::nullopt, "Safety", "None", "Safety", 0, -5};
  EXPECT_EQ(to_json(no_id)["id"], nullptr);
  // read_usage_log also takes the Json value directly, without going through dump and parse.
  EXPECT_EQ(read_usage_log(to_json(no_id)), no_id);
}

}  // namespace
}  // namespace lumivane::storage
