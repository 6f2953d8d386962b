// How long the output worker leaves a device alone that woke it without room:
// the frames missing to a period at the stream's rate, at least 1 ms. Time
// comes from a test clock that moves only when the test moves it.
#include "audio/room_wait.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lumivane::audio::alsa {
namespace {

using namespace std::chrono_literals;

// Far from the clock's zero, so nothing passes for "no wait yet" by chance.
const RoomWait::Clock::time_point kNow{std::chrono::hours(1000)};

constexpr unsigned kRate = 48000;
constexpr snd_pcm_uframes_t kPeriodFrames = 1200;  // 25 ms

TEST(RoomWaitTest, NothingIsWaitedForBeforeTheDeviceSaysItIsNotWritable) {
  const RoomWait wait(kRate, kPeriodFrames);
  EXPECT_EQ(wait.wait_ms(kNow), 0);
}

TEST(RoomWaitTest, TheDeviceIsLeftAloneUntilAboutWhenAPeriodWillBeFree) {
  struct Case {
    const char* what;
    snd_pcm_uframes_t avail;
    int wait_ms;
  };
  const Case cases[] = {
      {"nothing free: a whole period", 0, 25},
      {"half a period free", 600, 13},  // 12.5 ms, rounded up
      {"one frame missing: the shortest wait", kPeriodFrames - 1, 1},
      {"a period free, yet not writable: the shortest wait", kPeriodFrames, 1},
      {"more than a period free: the shortest wait", 4 * kPeriodFrames, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoomWait wait(kRate, kPeriodFrames);
    wait.not_writable(c.avail, kNow);
    EXPECT_EQ(wait.wait_ms(kNow), c.wait_ms);
  }
}

TEST(RoomWaitTest, TheWaitEndsOnceThePeriodIsDue) {
  // The countdown itself is the one the recovery pause uses (its rounding is
  // pinned in recovery_backoff_test).
  RoomWait wait(kRate, kPeriodFrames);
  wait.not_writable(720, kNow);  // 480 frames missing: 10 ms
  EXPECT_EQ(wait.wait_ms(kNow + 9999us), 1);
  EXPECT_EQ(wait.wait_ms(kNow + 10ms), 0);
}

TEST(RoomWaitTest, ALaterWakeUpWithoutRoomWaitsForWhatIsMissingThen) {
  RoomWait wait(kRate, kPeriodFrames);
  wait.not_writable(0, kNow);
  ASSERT_EQ(wait.wait_ms(kNow), 25);
  // 25 ms on, the device is still a little short (its clock runs slow, or it
  // moves in steps): only what is missing then is waited for.
  const auto later = kNow + 25ms;
  ASSERT_EQ(wait.wait_ms(later), 0);
  wait.not_writable(kPeriodFrames - 96, later);  // 2 ms missing
  EXPECT_EQ(wait.wait_ms(later), 2);
}

TEST(RoomWaitTest, TheRateSetsHowLongTheMissingFramesTake) {
  struct Case {
    unsigned rate;
    snd_pcm_uframes_t period_frames;
    int wait_ms;
  };
  const Case cases[] = {
      {44100, 1102, 25},   // 24.99 ms
      {8000, 200, 25},     //
      {192000, 4800, 25},  //
      {96000, 1, 1},       // a period of one frame: the shortest wait
  };
  for (const Case& c : cases) {
    RoomWait wait(c.rate, c.period_frames);
    wait.not_writable(0, kNow);
    EXPECT_EQ(wait.wait_ms(kNow), c.wait_ms) << c.rate << " Hz, " << c.period_frames << " frames";
  }
}

}  // namespace
}  // namespace lumivane::audio::alsa
