/*
 * Both functions are pure. One reads the time a launcher wrote into a startup id. The other
 * rebuilds a launch's server time from the server's current reading and the real-time gap since
 * the launch.
 */
#include "shell/launch_timestamp.h"

#include <algorithm>
#include <charconv>

namespace lumivane::shell {

std::optional<std::uint32_t> startup_id_time(std::string_view startup_id) {
  constexpr std::string_view kMarker = "_TIME";
  // rfind takes the last marker, so only the number after the final "_TIME" is read.
  const std::size_t at = startup_id.rfind(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = startup_id.substr(at + kMarker.size());
  std::uint32_t time = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  // Trailing text, overflow or 0 all give none: "x_TIME123" gives 123, while "x_TIME12a" gives
  // none.
  if (error != std::errc() || end != digits.data() + digits.size() || time == 0)
    return std::nullopt;
  return time;
}

std::uint32_t server_time_of_launch(std::uint32_t server_now, std::int64_t launch_us,
                                    std::int64_t now_us) {
  // With server_now 5000 and a launch 2,000,000 µs ago, elapsed is 2000 ms and the result is 3000.
  // A launch 10 s ago with server_now 4000 clamps to 1.
  const std::int64_t elapsed_ms = std::max<std::int64_t>(0, (now_us - launch_us) / 1000);
  const std::int64_t launched = static_cast<std::int64_t>(server_now) - elapsed_ms;
  return static_cast<std::uint32_t>(std::max<std::int64_t>(1, launched));
}

}  // namespace lumivane::shell
