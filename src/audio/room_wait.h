#pragma once
// RoomWait: how long the output worker leaves a device alone that woke it
// without room to write.

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>

#include "audio/wait_until.h"

namespace lumivane::audio::alsa {

// A device's descriptors may stay ready while its demangled events say it is
// not writable: PipeWire's ALSA plugin keeps an eventfd readable that it
// drains only once avail_min frames are free. Polled again at once, such a
// device wakes the worker for nothing thousands of times a second. Instead the
// worker leaves the descriptors out until about when a period will be free:
// the frames still missing at the stream's rate, at least 1 ms. A device that
// is still not writable then is asked again, with what is missing then.
//
// The caller passes the time in, so the logic holds no clock of its own.
class RoomWait {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kShortestWait{1};

  RoomWait(unsigned rate, snd_pcm_uframes_t period_frames)
      : rate_(rate), period_frames_(period_frames) {}

  // The device woke the worker at `now` but is not writable, with `avail`
  // frames free.
  void not_writable(snd_pcm_uframes_t avail, Clock::time_point now) {
    const snd_pcm_uframes_t missing = avail >= period_frames_ ? 0 : period_frames_ - avail;
    const auto until_room = std::chrono::ceil<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(missing) / rate_));
    resume_at_ = now + std::max<Clock::duration>(until_room, kShortestWait);
  }

  // Milliseconds until the device's descriptors are worth watching again
  // (rounded up); 0 once they are.
  [[nodiscard]] int wait_ms(Clock::time_point now) const {
    return milliseconds_until(resume_at_, now);
  }

 private:
  double rate_;
  snd_pcm_uframes_t period_frames_;
  Clock::time_point resume_at_{};
};

}  // namespace lumivane::audio::alsa
