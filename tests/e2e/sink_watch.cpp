/*
 * Polls the ALSA fixture every 50 ms against a steady clock. wait_for_tone reads only samples
 * played after the call, through tone_arrived moving a cursor forward. wait_until_still and
 * stays_still look only at the total count, never at sample values.
 */
#include "e2e/sink_watch.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPollEvery = 50ms;
// Below this a sample counts as silence.
constexpr float kAudible = 1e-4f;

}  // namespace

bool SinkWatch::wait_for_tone(std::chrono::milliseconds limit) const {
  // Starting at the current count means any tone played before this call is ignored; samples
  // already in the sink are skipped.
  std::size_t from = count();
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Checked before the deadline, so a tone that has already arrived returns true even with a
    // zero limit.
    if (tone_arrived(from)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollEvery);
  }
}

bool SinkWatch::tone_arrived(std::size_t& from) const {
  const std::vector<float> fresh = alsa_.played_samples_from(from);
  from += fresh.size();
  return std::ranges::any_of(fresh, [](float s) { return std::fabs(s) > kAudible; });
}

bool SinkWatch::wait_until_still(std::chrono::milliseconds quiet,
                                 std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  std::size_t last = count();
  auto since = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(kPollEvery);
    const std::size_t now = count();
    // Any growth restarts the quiet span, so true comes only once the count has gone unchanged for
    // `quiet` since its last change.
    if (now != last) {
      last = now;
      since = Clock::now();
    } else if (Clock::now() - since >= quiet) {
      return true;
    }
    // The deadline is tested after the quiet test, so a span that completes on the last poll still
    // counts.
    if (Clock::now() >= deadline) return false;
  }
}

bool SinkWatch::stays_still(std::chrono::milliseconds span) const {
  const std::size_t before = count();
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
    std::this_thread::sleep_for(kPollEvery);
    if (count() != before) return false;
  }
  return true;
}

}  // namespace lumivane::test
