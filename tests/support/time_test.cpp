/*
 * Checks the time helpers against fixed instants: utc_timestamp's text form, the flooring of
 * unix_ms and unix_secs, the manual and system clocks, and local_hour under a changed TZ.
 * ManualClock turns Unix milliseconds into TimePoints and serves as an adjustable clock. ScopedTz
 * swaps the TZ variable for one block and puts it back afterwards, so the local-hour cases cannot
 * leak into other tests.
 */
#include "support/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "fixtures/manual_clock.h"

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;

// 2026-03-01T09:05:07Z
const TimePoint kBase = ManualClock::from_unix_ms(1'772'355'907'000);

// The fraction is printed in groups of three digits, using the fewest groups that hold it exactly.
// For example, 123ms prints as .123, 100us needs microseconds and prints as .000100, 1ns needs all
// nine digits, and a whole second prints no fraction at all.
TEST(Time, UtcTimestampShowsOnlyTheDigitsTheFractionNeeds) {
  struct Case {
    std::chrono::nanoseconds offset;
    const char* text;
  };
  const Case cases[] = {
      {0ns, "2026-03-01T09:05:07Z"},
      {123ms, "2026-03-01T09:05:07.123Z"},
      {1ms, "2026-03-01T09:05:07.001Z"},
      {123456us, "2026-03-01T09:05:07.123456Z"},
      {100us, "2026-03-01T09:05:07.000100Z"},
      {123456789ns, "2026-03-01T09:05:07.123456789Z"},
      {1ns, "2026-03-01T09:05:07.000000001Z"},
      {999999999ns, "2026-03-01T09:05:07.999999999Z"},
      {1s, "2026-03-01T09:05:08Z"},
      {-1ns, "2026-03-01T09:05:06.999999999Z"},
  };
  // The -1ns case lands in the previous second, giving :06 with nine nines rather than :07 with a
  // negative fraction.
  for (const Case& c : cases) {
    EXPECT_EQ(utc_timestamp(kBase + std::chrono::duration_cast<TimePoint::duration>(c.offset)),
              c.text);
  }
  EXPECT_EQ(utc_timestamp(TimePoint{}), "1970-01-01T00:00:00Z");
  // This is a leap day, so the day-of-month arithmetic is checked across February.
  EXPECT_EQ(utc_timestamp(ManualClock::from_unix_ms(951'825'600'000)), "2000-02-29T12:00:00Z");
}

// Counts are floored. For example, 999us past kBase still gives ...907000 ms, and 1us before the
// epoch gives -1 rather than the 0 that truncation would give.
TEST(Time, UnixCountsRoundTowardNegativeInfinity) {
  EXPECT_EQ(unix_ms(kBase + 999us), 1'772'355'907'000);
  EXPECT_EQ(unix_secs(kBase + 999ms), 1'772'355'907);
  EXPECT_EQ(unix_ms(TimePoint{} - 1us), -1);
  EXPECT_EQ(unix_secs(TimePoint{} - 1ms), -1);
}

TEST(Time, ClockGivesMillisecondsAndSeconds) {
  ManualClock clock(kBase);
  clock.advance(1500ms);
  // Advancing 1500ms from ...907000 gives ...908500, and whole seconds floor to ...908.
  EXPECT_EQ(clock.now_ms(), 1'772'355'908'500);
  EXPECT_EQ(clock.now_secs(), 1'772'355'908);
  clock.set_unix_ms(42);
  EXPECT_EQ(clock.now_ms(), 42);
}

TEST(Time, SystemClockFollowsTheRealClock) {
  const auto before = unix_ms(std::chrono::system_clock::now());
  const auto now = system_clock().now_ms();
  const auto after = unix_ms(std::chrono::system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// Sets TZ for the test's duration and puts back what was there.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The old value is copied out at once because the string getenv returns may be overwritten by
    // setenv; tzset then makes the C library reread TZ.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // If TZ was unset before, it is removed rather than set to an empty string, and tzset is called
  // again so later local-time calls see the restored zone.
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(Time, LocalHourHonoursTz) {
  {
    ScopedTz tz("UTC0");
    EXPECT_EQ(local_hour(kBase), 9);
  }
  {
    // POSIX offsets count west of Greenwich: XXX-5 is five hours ahead.
    ScopedTz tz("XXX-5");
    EXPECT_EQ(local_hour(kBase), 14);
    // kBase+15h is 00:05 UTC the next day, and five hours ahead of that is 05.
    EXPECT_EQ(local_hour(kBase + 15h), 5);
  }
  {
    ScopedTz tz("YYY10");
    // YYY10 is ten hours behind, so 09:05 UTC becomes 23 on the previous day.
    EXPECT_EQ(local_hour(kBase), 23);
  }
}

}  // namespace
}  // namespace lumivane
