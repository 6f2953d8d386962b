#pragma once
// The program's tone as a sound server's recording holds it, checked against
// what the program says it plays.

#include <cstddef>
#include <functional>

#include "e2e/monitor_recording.h"
#include "e2e/webdriver_client.h"

namespace lumivane::test {

// One second of `recording`, from a settled moment after `onset` (the
// first audible sample; volume and frequencies glide to their targets after
// a start): each ear at its frequency (carrier ∓ beat / 2, as `status`
// reports them) and the peak at the volume in use. Waits for that second to
// be recorded.
void expect_tone_after(const MonitorRecording& recording, std::size_t onset,
                       const std::function<WireJson()>& status);

}  // namespace lumivane::test
