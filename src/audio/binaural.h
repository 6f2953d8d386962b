#pragma once
// BinauralEngine: one open output stream on the default device and the tone
// it plays. The sample callback, on the output layer's thread, synthesises a
// sine at carrier - beat/2 on the left and at carrier + beat/2 on the right and
// glides the gain towards a target volume once per buffer; that glide is how
// every fade and volume change sounds. The main thread only moves the tone and
// the target.
//
// Threading: create, set_volume, update_params, fade_out and destruction run
// on the main thread. The callback shares the five values of ToneCells with
// the engine, each behind its own lock. Lock order everywhere: params before
// target_volume; on the output thread params, current_volume, target_volume
// (briefly), phase_left, phase_right. The main thread never locks
// current_volume or the phases, so the two sides cannot deadlock.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/alsa_output.h"
#include "audio/beat_profile.h"
#include "support/locked.h"

namespace lumivane::audio {

// The values the engine shares with its sample callback; each cell is
// reference-counted so the callback keeps running while the engine object
// itself moves around.
struct ToneCells {
  std::shared_ptr<Locked<BeatProfile>> params;
  std::shared_ptr<Locked<float>> current_volume;
  std::shared_ptr<Locked<float>> target_volume;
  std::shared_ptr<Locked<float>> phase_left;
  std::shared_ptr<Locked<float>> phase_right;

  // Cells for a new engine: both volumes at the profile's volume, phases 0.
  static ToneCells for_profile(const BeatProfile& profile);
};

// What the callback knows of its stream.
struct StreamShape {
  std::size_t channels = 2;
  float sample_rate = 48000.0f;
};

inline constexpr float kTwoPi = 6.2831855f;       // 2π as a 32-bit float
inline constexpr float kRampThreshold = 0.0001f;  // gap below which the glide stops

// The sample callback: fills one buffer of interleaved frames. Public so
// tests and benchmarks can drive it without a device. Whatever the cells
// hold, the gain it applies stays within [0, kMaxVolume] and a tone that is
// not a number plays as silence, so no sample leaves −1…1 or is not finite.
class BinauralCallback {
 public:
  BinauralCallback(ToneCells cells, StreamShape shape);
  void operator()(std::span<float> interleaved) const;

 private:
  ToneCells cells_;
  std::size_t channels_;
  float sample_rate_;
  float twice_rate_;  // the ramp's divisor, computed once per stream
};

// The error callback: a diagnostic line and an error log line; the stream
// keeps running and no state changes.
void on_stream_error(const std::string& error);

class BinauralEngine {
 public:
  // Opens and starts the stream on the default device. Errors:
  // "No output device found", "Failed to get default config: {}",
  // "Failed to build stream: {}".
  static std::expected<BinauralEngine, std::string> create(const BeatProfile& profile);

  BinauralEngine(BinauralEngine&&) noexcept = default;
  BinauralEngine& operator=(BinauralEngine&&) noexcept;
  ~BinauralEngine();

  // Target volume, clamped to [0, 0.25]; params keeps its volume.
  void set_volume(float volume);
  // Replaces the tone and moves the target to the profile's volume (no clamp).
  void update_params(const BeatProfile& profile);
  // Replaces the tone and leaves the target volume where it is, so a paused
  // engine stays silent until it is resumed.
  void retune(const BeatProfile& profile);
  // Target volume 0: the output glides to silence, the stream stays open.
  void fade_out();

  [[nodiscard]] const ToneCells& cells() const { return cells_; }
  [[nodiscard]] float sample_rate() const { return sample_rate_; }

 private:
  BinauralEngine(ToneCells cells, alsa::OutputStream stream, float sample_rate);
  void release_stream();

  ToneCells cells_;
  std::optional<alsa::OutputStream> stream_;
  float sample_rate_;
};

}  // namespace lumivane::audio
