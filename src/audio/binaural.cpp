#include "audio/binaural.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "audio/diagnostic_log.h"
#include "audio/tone_limits.h"
#include "support/f32_text.h"
#include "support/log.h"

namespace lumivane::audio {

ToneCells ToneCells::for_profile(const BeatProfile& profile) {
  ToneCells cells;
  cells.params = std::make_shared<Locked<BeatProfile>>(profile);
  cells.current_volume = std::make_shared<Locked<float>>(cells.params->lock()->volume);
  cells.target_volume = std::make_shared<Locked<float>>(cells.params->lock()->volume);
  cells.phase_left = std::make_shared<Locked<float>>(0.0f);
  cells.phase_right = std::make_shared<Locked<float>>(0.0f);
  return cells;
}

BinauralCallback::BinauralCallback(ToneCells cells, StreamShape shape)
    : cells_(std::move(cells)),
      channels_(shape.channels),
      sample_rate_(shape.sample_rate),
      twice_rate_(shape.sample_rate + shape.sample_rate) {}

namespace {

// A gain the callback may apply: within [0, kMaxVolume], and 0 for a value
// that is not a number. Whatever reached the cells, every sample then stays
// within −1…1 (a sine times at most the cap) and finite.
float usable_gain(float gain) {
  return std::isfinite(gain) ? std::clamp(gain, 0.0f, kMaxVolume) : 0.0f;
}

}  // namespace

void BinauralCallback::operator()(std::span<float> interleaved) const {
  // Locks are taken once per buffer; guards release in reverse order:
  // phase_right, phase_left, current_volume, params.
  const auto params = cells_.params->lock();
  const auto current_volume = cells_.current_volume->lock();
  const float target = usable_gain(cells_.target_volume->get());

  // One gain for the whole buffer. Each buffer closes frames / (2 × rate) of
  // the gap, an exponential glide with a 2-second time constant.
  float gain = usable_gain(*current_volume);
  if (std::fabs(gain - target) > kRampThreshold) {
    const float step = (target - gain) / twice_rate_;
    const std::size_t frames = interleaved.size() / channels_;
    gain = gain + static_cast<float>(frames) * step;
    *current_volume = gain;
    if (2.0f * std::fabs(step) > std::fabs(gain - target)) {
      gain = target;
      *current_volume = gain;
    }
  }

  const float half = params->beat_frequency * 0.5f;
  float increment_left = (params->carrier_frequency - half) * kTwoPi / sample_rate_;
  float increment_right = (params->carrier_frequency + half) * kTwoPi / sample_rate_;
  if (!std::isfinite(increment_left) || !std::isfinite(increment_right)) {
    // A tone that is not a number is played as silence, the phases held.
    increment_left = 0.0f;
    increment_right = 0.0f;
    gain = 0.0f;
  }

  const auto phase_left = cells_.phase_left->lock();
  const auto phase_right = cells_.phase_right->lock();
  float left = std::isfinite(*phase_left) ? *phase_left : 0.0f;
  float right = std::isfinite(*phase_right) ? *phase_right : 0.0f;
  for (std::size_t frame = 0; frame + channels_ <= interleaved.size(); frame += channels_) {
    const float sample_left = std::sin(left);
    left = std::fmod(left + increment_left, kTwoPi);
    const float sample_right = std::sin(right);
    if (channels_ == 1) {
      interleaved[frame] = (sample_left * gain + sample_right * gain) * 0.5f;
    } else {
      interleaved[frame] = sample_left * gain;
      interleaved[frame + 1] = sample_right * gain;
      std::fill(interleaved.begin() + static_cast<std::ptrdiff_t>(frame + 2),
                interleaved.begin() + static_cast<std::ptrdiff_t>(frame + channels_), 0.0f);
    }
    right = std::fmod(right + increment_right, kTwoPi);
  }
  *phase_left = left;
  *phase_right = right;
}

std::string stream_error_text(const std::string& error) {
  return fmt::format("Stream error: {}", error);
}

void on_stream_error(const std::string& error) {
  const std::string text = stream_error_text(error);
  audio_log(text);
  log::error("lumivane_lib::audio::binaural", fmt::format("[lumivane:audio] {}", text));
}

std::expected<BinauralEngine, std::string> BinauralEngine::create(const BeatProfile& profile) {
  audio_log("BinauralEngine::new called");
  const alsa::Host host = alsa::default_host();
  audio_log(fmt::format("host={}", host.id()));

  const std::optional<alsa::Device> device = host.default_output_device();
  if (!device) return std::unexpected(std::string("No output device found"));
  audio_log(fmt::format("device={}", device->name()));

  const auto config = device->default_output_config();
  if (!config)
    return std::unexpected(fmt::format("Failed to get default config: {}", config.error()));
  const auto sample_rate = static_cast<float>(config->sample_rate);
  const auto channels = static_cast<std::size_t>(config->channels);
  audio_log(fmt::format("stream config: {} Hz, {} channels", f32_log_text(sample_rate), channels));

  ToneCells cells = ToneCells::for_profile(profile);
  auto failure = std::make_shared<StreamFailureCell>();
  // The layer calls this at most once per stream, after which its worker
  // ends: the engine is silent from then on and says so through the cell.
  auto report_failure = [failure](const std::string& error) {
    on_stream_error(error);
    failure->set(stream_error_text(error));
  };
  auto stream = alsa::OutputStream::build(*device, config->channels, config->sample_rate,
                                          BinauralCallback(cells, {channels, sample_rate}),
                                          std::move(report_failure));
  if (!stream) return std::unexpected(fmt::format("Failed to build stream: {}", stream.error()));

  audio_log("stream built ok");
  (void)stream->play();  // a failed start is not an error of the engine
  audio_log(
      fmt::format("stream.play() called, vol={}", f32_fixed3_text(cells.params->lock()->volume)));
  return BinauralEngine(std::move(cells), std::move(failure), std::move(*stream), sample_rate);
}

BinauralEngine::BinauralEngine(ToneCells cells, std::shared_ptr<StreamFailureCell> failure,
                               alsa::OutputStream stream, float sample_rate)
    : cells_(std::move(cells)),
      failure_(std::move(failure)),
      stream_(std::move(stream)),
      sample_rate_(sample_rate) {}

BinauralEngine& BinauralEngine::operator=(BinauralEngine&& other) noexcept {
  if (this != &other) {
    release_stream();
    cells_ = std::move(other.cells_);
    failure_ = std::move(other.failure_);
    stream_ = std::move(other.stream_);
    sample_rate_ = other.sample_rate_;
  }
  return *this;
}

// The stream goes first: its thread is joined before the shared values are
// released.
BinauralEngine::~BinauralEngine() { release_stream(); }

void BinauralEngine::release_stream() { stream_.reset(); }

void BinauralEngine::set_volume(float volume) { cells_.target_volume->set(limit_volume(volume)); }

void BinauralEngine::update_params(const BeatProfile& profile) {
  const auto params = cells_.params->lock();
  *params = profile;
  cells_.target_volume->set(profile.volume);
}

void BinauralEngine::retune(const BeatProfile& profile) { *cells_.params->lock() = profile; }

void BinauralEngine::fade_out() { cells_.target_volume->set(0.0f); }

std::optional<std::string> BinauralEngine::stream_failure() const {
  return failure_ ? failure_->get() : std::nullopt;
}

}  // namespace lumivane::audio
