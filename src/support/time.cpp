#include "support/time.h"

#include <fmt/format.h>

#include <ctime>

namespace lumivane {
namespace {

using std::chrono::floor;

// Whole seconds of t, rounded toward negative infinity so that the sub-second
// part is never negative.
std::chrono::sys_seconds whole_seconds(TimePoint t) { return floor<std::chrono::seconds>(t); }

}  // namespace

std::int64_t Clock::now_ms() const { return unix_ms(now()); }
std::int64_t Clock::now_secs() const { return unix_secs(now()); }

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

std::int64_t unix_ms(TimePoint t) {
  return floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t unix_secs(TimePoint t) {
  return floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

int local_hour(TimePoint t) {
  // localtime_r need not look at TZ again after the first call; tzset makes
  // a change of TZ take effect.
  ::tzset();
  const std::time_t secs = static_cast<std::time_t>(unix_secs(t));
  std::tm local{};
  if (::localtime_r(&secs, &local) == nullptr) {
    // Only for times far outside the calendar's range: fall back to UTC.
    const auto day_start = floor<std::chrono::days>(t);
    return static_cast<int>(floor<std::chrono::hours>(t - day_start).count());
  }
  return local.tm_hour;
}

std::string utc_timestamp(TimePoint t) {
  const auto secs = whole_seconds(t);
  const auto day = floor<std::chrono::days>(secs);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{secs - day};
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  time.hours().count(), time.minutes().count(), time.seconds().count());

  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) text += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    text += fmt::format(".{:06}", nanos / 1'000);
  } else {
    text += fmt::format(".{:09}", nanos);
  }
  text += 'Z';
  return text;
}

}  // namespace lumivane
