#pragma once
// WritePacer: how far the output worker may write ahead of real time.

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace lumivane::audio::alsa {

// Caps what the worker writes at what real time allows: one buffer ahead of
// the clock, plus 1% for a device clock that runs fast. A real device paces
// the writer more strictly and never meets the cap. The null PCM, and the file
// plugin in front of it, report room at every poll; without the cap the worker
// would write as fast as the CPU allows, gigabytes a second into the file.
class WritePacer {
 public:
  using Clock = std::chrono::steady_clock;

  WritePacer(unsigned rate, snd_pcm_uframes_t lead)
      : frames_per_second_(rate * 1.01), lead_(lead) {}

  // From now on (stream started, or restarted after an underrun) the device
  // holds nothing of ours.
  void restart(Clock::time_point now) {
    origin_ = now;
    written_ = 0;
  }
  void wrote(snd_pcm_uframes_t frames) { written_ += frames; }

  [[nodiscard]] snd_pcm_uframes_t allowance(Clock::time_point now) const {
    const double allowed = static_cast<double>(lead_) + seconds_since(now) * frames_per_second_;
    const double left = allowed - static_cast<double>(written_);
    return left <= 0 ? 0 : static_cast<snd_pcm_uframes_t>(left);
  }

  // Milliseconds until `frames` are allowed (at least 1).
  [[nodiscard]] int wait_ms(snd_pcm_uframes_t frames, Clock::time_point now) const {
    const double missing = static_cast<double>(frames) - static_cast<double>(allowance(now));
    return std::max(1, static_cast<int>(std::ceil(missing / frames_per_second_ * 1000.0)));
  }

 private:
  [[nodiscard]] double seconds_since(Clock::time_point now) const {
    return std::chrono::duration<double>(now - origin_).count();
  }

  double frames_per_second_;
  snd_pcm_uframes_t lead_;
  Clock::time_point origin_{};
  std::uint64_t written_ = 0;
};

}  // namespace lumivane::audio::alsa
