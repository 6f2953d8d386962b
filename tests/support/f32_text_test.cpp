#include "support/f32_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "fixtures/test_locale.h"

namespace lumivane {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Case {
  float value;
  const char* log;
  const char* fixed3;
  const char* json;
};

// The numbers the program really writes (volumes, frequencies, rates) and the
// edges of each form.
const Case kCases[] = {
    {200.0f, "200", "200.000", "200.0"},
    {15.0f, "15", "15.000", "15.0"},
    {150.5f, "150.5", "150.500", "150.5"},
    {0.025f, "0.025", "0.025", "0.025"},
    {0.4f, "0.4", "0.400", "0.4"},
    {0.25f, "0.25", "0.250", "0.25"},
    {48000.0f, "48000", "48000.000", "48000.0"},
    {0.0f, "0", "0.000", "0.0"},
    {-0.0f, "-0", "-0.000", "-0.0"},
    {-1.5f, "-1.5", "-1.500", "-1.5"},
    {0.0001f, "0.0001", "0.000", "0.0001"},
    {100000.0f, "100000", "100000.000", "100000.0"},
    {1e-5f, "0.00001", "0.000", "1e-05"},
    // Fixed notation cannot be shorter than all the integer digits; of those of
    // equal length the exact value is chosen.
    {1e20f, "100000002004087734272", "100000002004087734272.000", "1e+20"},
    {6.2831855f, "6.2831855", "6.283", "6.2831855"},
    {0.0125f, "0.0125", "0.013", "0.0125"},  // 0.0125f lies just above 0.0125
    {0.0005f, "0.0005", "0.001", "0.0005"},
    {kInf, "inf", "inf", "null"},
    {-kInf, "-inf", "-inf", "null"},
    {kNaN, "NaN", "NaN", "null"},
};

// The same texts in every locale: a decimal-comma locale (de_DE, tr_TR)
// changes neither the point nor the digits.
class F32TextInLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(F32TextInLocale, FormsOfTypicalAndEdgeValues) {
  auto locale = test::ScopedLocale::use(GetParam());
  if (!locale) GTEST_SKIP() << locale.error();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(f32_log_text(c.value), c.log);
    EXPECT_EQ(f32_fixed3_text(c.value), c.fixed3);
    EXPECT_EQ(f32_json_text(c.value), c.json);
    EXPECT_EQ(f32_json(c.value).dump(), c.json);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, F32TextInLocale,
                         ::testing::Values("C", "de_DE.UTF-8", "tr_TR.UTF-8"),
                         test::LocaleTestName());

TEST(F32Text, JsonValueInsideARecordUsesTheShortText) {
  EXPECT_EQ((nlohmann::ordered_json{{"v", f32_json(0.025f)}}.dump()), R"({"v":0.025})");
  EXPECT_EQ((nlohmann::ordered_json{{"v", f32_json(200.0f)}}.dump()), R"({"v":200.0})");
  EXPECT_EQ((nlohmann::ordered_json{{"v", f32_json(kNaN)}}.dump()), R"({"v":null})");
}

float parse_f32(const std::string& text) {
  float value = 0.0f;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Log and JSON texts read back as the very same float, and the JSON value
// always serialises to the JSON text, across many magnitudes.
TEST(F32Text, TextsReadBackAsTheSameFloat) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::uint32_t> bits;
  int checked = 0;
  while (checked < 20000) {
    const std::uint32_t raw = bits(random);
    float value = 0.0f;
    static_assert(sizeof value == sizeof raw);
    std::memcpy(&value, &raw, sizeof value);
    if (!std::isfinite(value)) continue;
    ++checked;
    const std::string json = f32_json_text(value);
    ASSERT_EQ(parse_f32(json), value) << json;
    ASSERT_EQ(f32_json(value).dump(), json);
    const std::string log = f32_log_text(value);
    ASSERT_EQ(parse_f32(log), value) << log;
    ASSERT_EQ(log.find_first_of("eE"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace lumivane
