#pragma once
// The program's tone as a sound server's recording holds it, checked once the
// program says it plays the tone the test expects.

#include <cstddef>
#include <functional>
#include <string_view>

#include "e2e/monitor_recording.h"
#include "e2e/webdriver_client.h"

namespace lumivane::test {

// What a test expects to hear: the context the status names, its beat and
// the carrier, each ear at carrier ∓ beat / 2.
struct ExpectedTone {
  std::string_view context;
  double beat = 0.0;     // Hz
  double carrier = 0.0;  // Hz
};

// Waits until `status` names `tone` (context, beat, carrier) and says
// playing, then for a second of `recording` that holds it: each ear at its
// frequency and the peak at the volume in use. The seconds looked at begin
// after both the first audible sample (`onset`) and what was recorded when
// the status first named the tone, by the time the sound takes to reach the
// recording, and hold no dropout; one that misses the tone is passed over
// (and printed) until one holds it or the time is up.
void expect_tone_after(const MonitorRecording& recording, std::size_t onset,
                       const ExpectedTone& tone, const std::function<WireJson()>& status);

}  // namespace lumivane::test
