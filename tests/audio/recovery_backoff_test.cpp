// How the output worker's recoveries are counted and spaced: the tries a
// stream without progress gets, the growing pause after each, the give-up
// after the last, and the fresh start once the stream plays on. Time comes
// from a test clock that moves only when the test moves it.
#include "audio/recovery_backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace lumivane::audio::alsa {
namespace {

using namespace std::chrono_literals;

// A steady clock that stands still until the test advances it.
class TestClock {
 public:
  [[nodiscard]] RecoveryBackoff::Clock::time_point now() const { return now_; }
  void advance(RecoveryBackoff::Clock::duration by) { now_ += by; }

 private:
  // Far from the clock's zero, so nothing passes for "no pause yet" by chance.
  RecoveryBackoff::Clock::time_point now_{std::chrono::hours(1000)};
};

constexpr std::uint64_t kBufferFrames = 4800;

// Recovers at the clock's time and waits out the pause; returns the pause.
std::chrono::milliseconds recover_and_wait(RecoveryBackoff& backoff, TestClock& clock) {
  const auto started = clock.now();
  const auto resume_at = backoff.recovered(started);
  const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(resume_at - started);
  EXPECT_EQ(backoff.wait_ms(started), pause.count());
  clock.advance(resume_at - started);
  EXPECT_EQ(backoff.wait_ms(clock.now()), 0);
  return pause;
}

TEST(RecoveryBackoffTest, EightRecoveriesAreAllowedWithAPauseThatDoublesAfterTheSecond) {
  // The pause that follows each recovery in a row: none after the first, so a
  // lone underrun costs nothing, then 10 ms doubling up to 640 ms.
  const std::vector<std::chrono::milliseconds> expected_pauses = {0ms,  10ms,  20ms,  40ms,
                                                                  80ms, 160ms, 320ms, 640ms};
  ASSERT_EQ(expected_pauses.size(), static_cast<std::size_t>(RecoveryBackoff::kMaxRecoveries));
  TestClock clock;
  RecoveryBackoff backoff(kBufferFrames);
  for (std::size_t i = 0; i < expected_pauses.size(); ++i) {
    ASSERT_FALSE(backoff.spent()) << "given up before recovery " << i + 1;
    EXPECT_EQ(recover_and_wait(backoff, clock), expected_pauses[i]) << "after recovery " << i + 1;
  }
  // The ninth failure in a row is final, however long the stream waits.
  EXPECT_TRUE(backoff.spent());
  clock.advance(1h);
  EXPECT_TRUE(backoff.spent());
}

TEST(RecoveryBackoffTest, TheWaitCountsDownInWholeMillisecondsRoundedUp) {
  TestClock clock;
  RecoveryBackoff backoff(kBufferFrames);
  // Before any recovery the device may be touched at once.
  EXPECT_EQ(backoff.wait_ms(clock.now()), 0);
  backoff.recovered(clock.now());
  EXPECT_EQ(backoff.wait_ms(clock.now()), 0);
  const auto resume_at = backoff.recovered(clock.now());  // the second: 10 ms
  ASSERT_EQ(resume_at - clock.now(), 10ms);

  struct Case {
    std::chrono::microseconds elapsed;
    int wait_ms;
  };
  const Case cases[] = {
      {0us, 10},   {1us, 10},    {999us, 10},  {1000us, 9},  {9000us, 1},
      {9999us, 1}, {10000us, 0}, {10001us, 0}, {50000us, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(backoff.wait_ms(clock.now() + c.elapsed), c.wait_ms)
        << c.elapsed.count() << " us into the pause";
}

TEST(RecoveryBackoffTest, MoreThanABufferWrittenSinceTheLastRecoveryStartsTheCountAfresh) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> writes;
    bool starts_afresh;
  };
  const Case cases[] = {
      {"nothing written", {}, false},
      {"one buffer exactly", {kBufferFrames}, false},
      {"one frame more than a buffer", {kBufferFrames + 1}, true},
      {"a buffer and a frame in pieces", {2000, 2000, 801}, true},
      {"a buffer in pieces", {2000, 2000, 800}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestClock clock;
    RecoveryBackoff backoff(kBufferFrames);
    for (int i = 0; i < RecoveryBackoff::kMaxRecoveries; ++i) recover_and_wait(backoff, clock);
    ASSERT_TRUE(backoff.spent());
    for (const std::uint64_t frames : c.writes) backoff.wrote(frames);
    EXPECT_EQ(backoff.spent(), !c.starts_afresh);
    if (c.starts_afresh) {
      // A fresh count: the next recovery is again the first, without a pause,
      // and the stream has all its tries back.
      EXPECT_EQ(recover_and_wait(backoff, clock), 0ms);
      EXPECT_EQ(recover_and_wait(backoff, clock), 10ms);
    }
  }
}

TEST(RecoveryBackoffTest, FramesWrittenBeforeARecoveryDoNotCountTowardsProgress) {
  TestClock clock;
  RecoveryBackoff backoff(kBufferFrames);
  recover_and_wait(backoff, clock);
  backoff.wrote(kBufferFrames);  // a whole buffer, not yet more
  recover_and_wait(backoff, clock);
  // One frame more would have been progress before that recovery; after it
  // the count of frames starts at nothing again.
  backoff.wrote(1);
  EXPECT_EQ(recover_and_wait(backoff, clock), 20ms) << "the count of recoveries went back to 0";
}

}  // namespace
}  // namespace lumivane::audio::alsa
