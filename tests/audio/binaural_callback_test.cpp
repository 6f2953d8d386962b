// The sample callback driven directly, without a device: the glide of the
// gain, the channel layout and the phase continuity across retuning.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/binaural.h"

namespace lumivane::audio {
namespace {

// With 1200-frame buffers at this rate, 40 runs make one second of audio.
constexpr float kRate = 48000.0f;
constexpr std::size_t kPeriodFrames = 1200;  // 25 ms at 48 kHz

// Every profile here is labelled Beta; the tests vary only the beat, carrier and volume.
BeatProfile profile(float beat, float carrier, float volume) {
  return BeatProfile{beat, carrier, volume, BeatType::Beta};
}

// Ties one set of cells to a callback and an interleaved buffer of one period; each run fills the
// buffer once and returns the gain the callback left behind.
struct Rig {
  explicit Rig(BeatProfile p, std::size_t channels = 2)
      : cells(ToneCells::for_profile(p)),
        callback(cells, {channels, kRate}),
        buffer(kPeriodFrames * channels) {}
  float run() {
    callback(buffer);
    return cells.current_volume->get();
  }
  ToneCells cells;
  BinauralCallback callback;
  std::vector<float> buffer;
};

TEST(BinauralCallback, NewCellsStartAtTheProfileVolumeWithZeroPhases) {
  const ToneCells cells = ToneCells::for_profile(profile(15.0f, 200.0f, 0.4f));
  EXPECT_EQ(cells.current_volume->get(), 0.4f);  // no clamp, no fade-in
  EXPECT_EQ(cells.target_volume->get(), 0.4f);
  EXPECT_EQ(cells.phase_left->get(), 0.0f);
  EXPECT_EQ(cells.phase_right->get(), 0.0f);
}

TEST(BinauralCallback, FadeOutGlidesWithATwoSecondTimeConstant) {
  Rig rig(profile(15.0f, 200.0f, 0.025f));
  rig.cells.target_volume->set(0.0f);
  // 2 × 48000 / 1200 = 80 buffers; after one time constant the gain should be 0.025·e⁻¹ ≈ 0.0092,
  // allowed to differ by 1% of the starting gain.
  const std::size_t buffers_in_two_seconds = static_cast<std::size_t>(2 * kRate) / kPeriodFrames;
  float gain = 0.0f;
  for (std::size_t i = 0; i < buffers_in_two_seconds; ++i) gain = rig.run();
  EXPECT_NEAR(gain, 0.025f * std::exp(-1.0f), 0.025f * 0.01f);
}

TEST(BinauralCallback, GlideStopsWithinTheThresholdAndStaysPut) {
  Rig rig(profile(15.0f, 200.0f, 0.025f));
  rig.cells.target_volume->set(0.0f);
  float previous = rig.run();
  int buffers = 1;
  for (; buffers < 10'000; ++buffers) {
    const float gain = rig.run();
    // Two buffers in a row that leave the gain unchanged count as the glide having stopped; the
    // 10,000 limit keeps the loop bounded if it never does.
    if (gain == previous) break;
    previous = gain;
  }
  ASSERT_LT(buffers, 10'000) << "the glide never stopped";
  EXPECT_LE(previous, kRampThreshold);
  EXPECT_GT(previous, 0.0f) << "the gain ends near the target, not exactly on it";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.run(), previous);
}

TEST(BinauralCallback, SmallTargetChangesLeaveTheGainAlone) {
  Rig rig(profile(15.0f, 200.0f, 0.02f));
  // The test expects a gap of only 0.00009 to leave the gain exactly unchanged.
  rig.cells.target_volume->set(0.02f + 0.00009f);
  EXPECT_EQ(rig.run(), 0.02f);
}

TEST(BinauralCallback, ABufferOfTwoSecondsSnapsOntoTheTarget) {
  ToneCells cells = ToneCells::for_profile(profile(15.0f, 200.0f, 0.2f));
  cells.target_volume->set(0.1f);
  // One mono buffer of 96000 frames covers two full seconds, and the gain is expected to land
  // exactly on 0.1, not just e⁻¹ of the way there.
  const BinauralCallback callback(cells, {1, kRate});
  std::vector<float> buffer(static_cast<std::size_t>(2 * kRate));
  callback(buffer);
  EXPECT_EQ(cells.current_volume->get(), 0.1f);
}

TEST(BinauralCallback, ChannelLayouts) {
  const BeatProfile p = profile(15.0f, 200.0f, 0.1f);
  // Left runs at carrier minus half the beat, 200 − 7.5 = 192.5 Hz, and right at 200 + 7.5 = 207.5
  // Hz; each increment is the phase step per frame in radians.
  const float increment_left = 192.5f * kTwoPi / kRate;
  const float increment_right = 207.5f * kTwoPi / kRate;
  for (std::size_t channels : {1u, 2u, 6u}) {
    SCOPED_TRACE(channels);
    Rig rig(p, channels);
    rig.run();
    for (std::size_t frame = 0; frame < kPeriodFrames; ++frame) {
      // Phases are wrapped with fmod, so compare against a small tolerance
      // rather than recomputing the exact 32-bit sequence.
      const float left = std::sin(static_cast<float>(frame) * increment_left) * 0.1f;
      const float right = std::sin(static_cast<float>(frame) * increment_right) * 0.1f;
      const float* samples = &rig.buffer[frame * channels];
      if (channels == 1) {
        // Mono carries the average of the two tones.
        ASSERT_NEAR(samples[0], (left + right) * 0.5f, 1e-4f) << frame;
      } else {
        ASSERT_NEAR(samples[0], left, 1e-4f) << frame;
        ASSERT_NEAR(samples[1], right, 1e-4f) << frame;
        // Every channel past the second must be exactly zero.
        for (std::size_t c = 2; c < channels; ++c) ASSERT_EQ(samples[c], 0.0f) << frame;
      }
    }
  }
}

TEST(BinauralCallback, RetuningContinuesFromTheCurrentPhases) {
  Rig rig(profile(15.0f, 200.0f, 0.1f));
  rig.run();
  const float left_phase = rig.cells.phase_left->get();
  const float right_phase = rig.cells.phase_right->get();
  // Makes sure the phases moved, so the continuity check below is not comparing zeros.
  ASSERT_GT(left_phase, 0.0f);

  *rig.cells.params->lock() = profile(6.0f, 150.0f, 0.1f);
  rig.run();
  // The first frame after the retune uses the stored phases unchanged, so the waveform has no
  // jump.
  EXPECT_FLOAT_EQ(rig.buffer[0], std::sin(left_phase) * 0.1f);
  EXPECT_FLOAT_EQ(rig.buffer[1], std::sin(right_phase) * 0.1f);
  // The second frame already steps with the new left frequency, 147 Hz.
  const float expected_next =
      std::sin(std::fmod(left_phase + 147.0f * kTwoPi / kRate, kTwoPi)) * 0.1f;
  EXPECT_FLOAT_EQ(rig.buffer[2], expected_next);
}

TEST(BinauralCallback, PhasesStayWrappedBelowTwoPi) {
  Rig rig(profile(15.0f, 200.0f, 0.1f));
  // 200 buffers is five seconds, long enough for many phase wraps.
  for (int i = 0; i < 200; ++i) {
    rig.run();
    ASSERT_GE(rig.cells.phase_left->get(), 0.0f);
    ASSERT_LT(rig.cells.phase_left->get(), kTwoPi);
    ASSERT_LT(rig.cells.phase_right->get(), kTwoPi);
  }
}

// Whatever the cells hold, by any path, what leaves the callback is finite
// and within the volume cap, on stereo and mono alike.
TEST(BinauralCallback, NoSampleLeavesTheCapOrIsNotFinite) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* name;
    BeatProfile tone;
    float current;
    float target;
  };
  // Each row holds values that would break a naive oscillator: out-of-range, NaN or infinite
  // volumes, carriers and beats.
  const Row table[] = {
      {"volume 10", profile(10.0f, 200.0f, 10.0f), 10.0f, 10.0f},
      {"volume NaN", profile(10.0f, 200.0f, kNaN), kNaN, kNaN},
      {"volume infinite", profile(10.0f, 200.0f, kInf), kInf, kInf},
      {"negative volume", profile(10.0f, 200.0f, -3.0f), -3.0f, -3.0f},
      {"target NaN from a playing gain", profile(10.0f, 200.0f, 0.1f), 0.1f, kNaN},
      {"carrier NaN", profile(10.0f, kNaN, 0.1f), 0.1f, 0.1f},
      {"carrier infinite", profile(10.0f, kInf, 0.1f), 0.1f, 0.1f},
      {"beat infinite", profile(kInf, 200.0f, 0.1f), 0.1f, 0.1f},
      {"carrier far above the rate", profile(10.0f, 3.0e38f, 0.1f), 0.1f, 0.1f},
  };
  for (const std::size_t channels : {std::size_t{2}, std::size_t{1}}) {
    for (const Row& row : table) {
      SCOPED_TRACE(::testing::Message() << row.name << ", " << channels << " ch");
      Rig rig(row.tone, channels);
      // Writes the gains directly, bypassing for_profile, so only the callback itself can keep the
      // output within bounds.
      rig.cells.current_volume->set(row.current);
      rig.cells.target_volume->set(row.target);
      for (int buffer = 0; buffer < 40; ++buffer) {  // one second
        rig.run();
        for (const float sample : rig.buffer) {
          ASSERT_TRUE(std::isfinite(sample)) << "buffer " << buffer;
          // No sample may exceed kMaxVolume in magnitude, whatever the gain or profile says.
          ASSERT_LE(std::fabs(sample), kMaxVolume) << "buffer " << buffer;
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumivane::audio
