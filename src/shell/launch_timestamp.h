#pragma once
// The X server time a later start was launched at, for raising the window
// on its behalf. Window managers that prevent focus stealing raise a window
// only for a request newer than the user's last input elsewhere; a request
// stamped with the running program's own last input is older than the click
// that started the program again, and is refused. Pure arithmetic.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumivane::shell {

// The time a launcher put in a startup id ("…_TIME<server time>"), as the
// startup-notification convention writes it; none without one, or for 0.
[[nodiscard]] std::optional<std::uint32_t> startup_id_time(std::string_view startup_id);

// The server time at `launch_us`, given that the server's clock read
// `server_now` at `now_us` (both microseconds of one real-time clock). A
// launch in the future counts as now; never before the server's time 1.
[[nodiscard]] std::uint32_t server_time_of_launch(std::uint32_t server_now, std::int64_t launch_us,
                                                  std::int64_t now_us);

}  // namespace lumivane::shell
