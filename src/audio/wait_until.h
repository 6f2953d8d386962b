#pragma once
// The output worker's poll time-outs: how long until a moment it waits for.

#include <algorithm>
#include <chrono>

namespace lumivane::audio::alsa {

// Milliseconds from `now` until `resume_at`, rounded up so a wait never ends
// early; 0 once it has come.
[[nodiscard]] inline int milliseconds_until(std::chrono::steady_clock::time_point resume_at,
                                            std::chrono::steady_clock::time_point now) {
  if (now >= resume_at) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(resume_at - now);
  return std::max(1, static_cast<int>(left.count()));
}

}  // namespace lumivane::audio::alsa
