#pragma once
// Clocks. Rules that depend on the time (idle rule, time-of-day fallback,
// cooldowns) take a Clock so tests can give them a time of their choosing.

#include <chrono>
#include <cstdint>
#include <string>

namespace lumivane {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // The UTC wall clock.
  [[nodiscard]] virtual TimePoint now() const = 0;

  // Milliseconds and whole seconds since the Unix epoch.
  [[nodiscard]] std::int64_t now_ms() const;
  [[nodiscard]] std::int64_t now_secs() const;
};

class SystemClock final : public Clock {
 public:
  [[nodiscard]] TimePoint now() const override { return std::chrono::system_clock::now(); }
};

// The process's real clock.
const Clock& system_clock();

// Milliseconds and seconds since the Unix epoch, rounded toward negative
// infinity (so a time 1 ms before 1970 gives -1 ms and -1 s).
std::int64_t unix_ms(TimePoint t);
std::int64_t unix_secs(TimePoint t);

// Hour of the day (0-23) in local time; honours TZ, also when it changes
// while the process runs.
int local_hour(TimePoint t);

// UTC as 2026-03-01T09:05:07Z, with a fraction only when the sub-second part
// is not zero: .123 for whole milliseconds, .123456 for whole microseconds,
// else nine digits of nanoseconds.
std::string utc_timestamp(TimePoint t);

}  // namespace lumivane
