/*
 * Checks the fixed order of context classes and their names, the JSON form of a detected context,
 * and the starting state of the detector and of the shared state object. A fixed clock is injected
 * so that build times can be compared exactly, and one test brackets the default construction
 * between two system-clock reads.
 */
#include "context/context_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace lumivane::context {
namespace {

// A Clock whose now() returns the same millisecond value on every call, so the time recorded at
// construction is known in advance.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::int64_t ms) : ms_(ms) {}
  [[nodiscard]] TimePoint now() const override { return TimePoint(std::chrono::milliseconds(ms_)); }

 private:
  std::int64_t ms_;
};

TEST(ContextTypeTest, NamesFollowTheFixedOrderAndRoundTrip) {
  // Position in this list must equal the enum's underlying value, which the loop checks on each
  // index.
  const char* const expected[] = {"Coding",        "Writing",   "Creative",   "PassiveWatch",
                                  "Communication", "Meeting",   "Relaxation", "Music",
                                  "Idle",          "SleepPrep", "Gaming",     "Ambient"};
  ASSERT_EQ(kAllContextTypes.size(), std::size(expected));
  for (std::size_t i = 0; i < kAllContextTypes.size(); ++i) {
    const ContextType type = kAllContextTypes[i];
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(static_cast<std::size_t>(type), i);
    EXPECT_EQ(context_type_name(type), expected[i]);
    // Parsing each printed name must give back the same enumerator.
    EXPECT_EQ(parse_context_type(expected[i]), type);
  }
}

TEST(ContextTypeTest, ParseRefusesAnythingButTheExactName) {
  // Parsing is exact: case, surrounding spaces, a trailing line break, inner spacing and prefixes
  // are all refused.
  for (const std::string_view name :
       {"", "coding", "CODING", "Idle ", " Idle", "Passive Watch", "Sleep", "Coding\n"}) {
    EXPECT_EQ(parse_context_type(name), std::nullopt) << '"' << name << '"';
  }
}

TEST(DetectedContextTest, JsonHasFiveKeysInOrderWithNullUrl) {
  // An empty title is written as "", while an absent URL is written as null. The keys come out in
  // the order context_type, app_name, window_title, url, detected_at.
  const DetectedContext record{ContextType::PassiveWatch, "VLC", "", std::nullopt,
                               1'767'225'600'123};
  EXPECT_EQ(to_json(record).dump(),
            R"({"context_type":"PassiveWatch","app_name":"VLC","window_title":"",)"
            R"("url":null,"detected_at":1767225600123})");
}

TEST(DetectedContextTest, JsonWritesUrlAndExtremeTimesAsIntegers) {
  struct Case {
    std::int64_t detected_at;
    const char* text;
  };
  // The int64 extremes must come out digit for digit, which a value passed through a double could
  // not do for 9223372036854775807.
  const Case cases[] = {
      {-1, "-1"},
      {0, "0"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    const DetectedContext record{ContextType::Coding, "Manual \"Override\"", "t\u00e9l\u00e9",
                                 "https://example.org/?q=1", c.detected_at};
    const auto json = to_json(record);
    EXPECT_TRUE(json["detected_at"].is_number_integer());
    EXPECT_EQ(json.dump(),
              std::string(R"({"context_type":"Coding","app_name":"Manual \"Override\"",)") +
                  "\"window_title\":\"t\u00e9l\u00e9\"," +
                  R"("url":"https://example.org/?q=1","detected_at":)" + c.text + "}");
  }
}

TEST(ContextDetectorTest, StartsEmptyWithAutomaticDetectionAndTheBuildTime) {
  const FixedClock clock(1'700'000'000'000);
  ContextDetector detector(clock);
  // A new detector has no last context, no override, detection switched on, and last_active_ms
  // taken from the clock.
  EXPECT_EQ(detector.last_context.get(), std::nullopt);
  EXPECT_EQ(detector.last_active_ms.get(), 1'700'000'000'000);
  EXPECT_EQ(detector.manual_override.get(), std::nullopt);
  EXPECT_TRUE(detector.auto_detect_enabled.get());
  auto map = detector.app_map.lock();
  // The detector's map holds the same 145 names as the table.
  EXPECT_EQ(map->size(), 145U);
  EXPECT_EQ(map->at("Cursor"), ContextType::Coding);
}

TEST(ContextStateTest, BuildsEmptyBrowserUrlAndDetectorAtTheClocksTime) {
  // A negative clock value is passed through to last_active_ms unchanged.
  const FixedClock clock(-5);
  ContextState state(clock);
  ASSERT_NE(state.browser_url, nullptr);
  EXPECT_EQ(state.browser_url->get(), std::nullopt);
  auto detector = state.detector.lock();
  EXPECT_EQ(detector->last_active_ms.get(), -5);
  EXPECT_EQ(detector->last_context.get(), std::nullopt);
  EXPECT_EQ(detector->manual_override.get(), std::nullopt);
  EXPECT_TRUE(detector->auto_detect_enabled.get());
  EXPECT_EQ(detector->app_map.lock()->size(), 145U);
}

TEST(ContextStateTest, DefaultClockIsTheSystemClock) {
  // Reading the system clock before and after construction bounds the recorded time, which shows
  // the default constructor used that clock.
  const std::int64_t before = system_clock().now_ms();
  ContextState state;
  const std::int64_t after = system_clock().now_ms();
  const std::int64_t built = state.detector.lock()->last_active_ms.get();
  EXPECT_GE(built, before);
  EXPECT_LE(built, after);
}

}  // namespace
}  // namespace lumivane::context
