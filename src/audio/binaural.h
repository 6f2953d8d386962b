#pragma once
// BinauralEngine: one open output stream on the default device and the tone
// it plays. The sample callback, on the output layer's thread, synthesises a
// sine at carrier - beat/2 on the left and at carrier + beat/2 on the right and
// glides the gain towards a target volume once per buffer; that glide is how
// every fade and volume change sounds. The main thread only moves the tone and
// the target.
//
// Threading: create, set_volume, update_params, fade_out, stream_failure and
// destruction run on the main thread. The callback shares the five values of
// ToneCells with the engine, each behind its own lock. Lock order everywhere:
// params before target_volume; on the output thread params, current_volume,
// target_volume (briefly), phase_left, phase_right. The main thread never
// locks current_volume or the phases, so the two sides cannot deadlock. The
// stream's failure cell is set by the error callback on the output thread and
// read by stream_failure() on the main thread; neither side holds another lock
// of the engine while it takes that one.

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

// "Stream error: {error}": how a failure the output layer gave up on is
// logged and reported.
std::string stream_error_text(const std::string& error);

// The error callback's log: a diagnostic line and an error log line.
void on_stream_error(const std::string& error);

// Where the error callback leaves the failure of its stream: set once, on the
// output thread, when the layer has given up on the stream.
using StreamFailureCell = Locked<std::optional<std::string>>;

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
  // "Stream error: {…}" once the output layer has given up on the stream (its
  // worker has ended and nothing more is heard from this engine); none while
  // the stream runs.
  [[nodiscard]] std::optional<std::string> stream_failure() const;

  [[nodiscard]] const ToneCells& cells() const { return cells_; }
  [[nodiscard]] float sample_rate() const { return sample_rate_; }

 private:
  BinauralEngine(ToneCells cells, std::shared_ptr<StreamFailureCell> failure,
                 alsa::OutputStream stream, float sample_rate);
  void release_stream();

  ToneCells cells_;
  // Shared with the stream's error callback, which may outlive a move.
  std::shared_ptr<StreamFailureCell> failure_;
  std::optional<alsa::OutputStream> stream_;
  float sample_rate_;
};

}  // namespace lumivane::audio
