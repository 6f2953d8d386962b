#pragma once
// What the ALSA test sink receives over time, for whole-program tests: does
// a tone arrive, and has the stream stopped. The sink takes samples at the
// pace of a sound card, so while a stream runs the raw file grows without a
// pause longer than one buffer; once the stream is closed it stays as it is.
//
//   SinkWatch sink(program.desktop().alsa());
//   ASSERT_TRUE(sink.wait_for_tone());          // audible samples arrive
//   ... stop the sound ...
//   ASSERT_TRUE(sink.wait_until_still());       // the file stopped growing
//   EXPECT_TRUE(sink.stays_still());            // and nothing arrives later
//
// The limits only guard against hangs; the quiet spans are what "no more
// samples" means, chosen well above one buffer of the program's stream.

#include <chrono>
#include <cstddef>

#include "fixtures/alsa_fixture.h"

namespace lumivane::test {

class SinkWatch {
 public:
  explicit SinkWatch(const AlsaFixture& alsa) : alsa_(alsa) {}

  // Samples so far (all channels).
  [[nodiscard]] std::size_t count() const { return alsa_.played_sample_count(); }

  // Waits until samples that are not silence arrive after this call.
  bool wait_for_tone(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Whether samples that are not silence arrived from sample `from` on;
  // moves `from` past what it read, so a caller polling it reads each
  // sample once.
  bool tone_arrived(std::size_t& from) const;
  // Waits until the count has not changed for `quiet`; true once it has,
  // false when it still changes at the limit.
  bool wait_until_still(std::chrono::milliseconds quiet = std::chrono::milliseconds(1500),
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Whether the count stays as it is now for `span`.
  bool stays_still(std::chrono::milliseconds span = std::chrono::seconds(2)) const;

 private:
  const AlsaFixture& alsa_;
};

}  // namespace lumivane::test
