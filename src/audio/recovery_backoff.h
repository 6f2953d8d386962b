#pragma once
// RecoveryBackoff: how often, and how far apart, the output worker mends a
// stream that makes no progress.

#include <chrono>
#include <cstdint>

#include "audio/wait_until.h"

namespace lumivane::audio::alsa {

// Counts the recoveries since the stream last made progress and spaces them
// out. Progress is more than one buffer written since the last recovery: more
// than the freshly prepared device can hold, so its position has moved on.
//
// A device can accept every recovery (snd_pcm_prepare succeeds) and fail the
// next position read at once, with its descriptor always ready: mended
// without limit, that is a busy loop for as long as the stream lives.
//
// The caller passes the time in, so the logic holds no clock of its own.
class RecoveryBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  // How many recoveries in a row a stream gets before it is given up.
  static constexpr int kMaxRecoveries = 8;
  // The first recovery is used at once, so a lone underrun costs no extra
  // gap; the device is then left alone for 10 ms after the second, and twice
  // as long after each further one (10, 20, ... 640 ms: about 1.3 s in all).
  static constexpr std::chrono::milliseconds kFirstRecoveryPause{10};

  explicit RecoveryBackoff(std::uint64_t buffer_frames) : buffer_frames_(buffer_frames) {}

  [[nodiscard]] bool spent() const { return recoveries_ >= kMaxRecoveries; }

  // A recovery succeeded at `now`; the device is left alone for the pause.
  // Returns when the pause ends.
  Clock::time_point recovered(Clock::time_point now) {
    ++recoveries_;
    frames_since_ = 0;
    resume_at_ = now + pause_after(recoveries_);
    return resume_at_;
  }

  void wrote(std::uint64_t frames) {
    frames_since_ += frames;
    if (frames_since_ > buffer_frames_) recoveries_ = 0;
  }

  // Milliseconds until the device may be touched again; 0 once it may.
  [[nodiscard]] int wait_ms(Clock::time_point now) const {
    return milliseconds_until(resume_at_, now);
  }

 private:
  static Clock::duration pause_after(int recoveries) {
    if (recoveries <= 1) return Clock::duration::zero();
    return kFirstRecoveryPause * (1 << (recoveries - 2));
  }

  std::uint64_t buffer_frames_;
  int recoveries_ = 0;
  std::uint64_t frames_since_ = 0;
  Clock::time_point resume_at_{};
};

}  // namespace lumivane::audio::alsa
