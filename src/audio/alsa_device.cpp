// Device set-up: opening the playback PCM, its default configuration, and the
// hardware and software parameters of a stream.

#include <alsa/asoundlib.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "audio/alsa_configuration.h"
#include "audio/alsa_output.h"
#include "audio/alsa_pcm.h"
#include "support/c_deleter.h"

namespace lumivane::audio::alsa {
namespace {

// The layer's defaults for a stream whose buffer size the caller leaves open.
constexpr unsigned kPeriodTimeUs = 25'000;
constexpr unsigned kBufferTimeUs = 100'000;
// What the default configuration aims for on devices that accept a range.
constexpr unsigned kPreferredRate = 48'000;
constexpr unsigned kPreferredChannels = 2;

using HwParams = CPtr<snd_pcm_hw_params_t, snd_pcm_hw_params_free>;
using SwParams = CPtr<snd_pcm_sw_params_t, snd_pcm_sw_params_free>;

std::expected<PcmHandle, int> open_playback(const std::string& pcm_name,
                                            const Configuration& configuration) {
  const auto tree = configuration.tree();
  if (!tree) return std::unexpected(tree.error());
  snd_pcm_t* raw = nullptr;
  const int err =
      snd_pcm_open_lconf(&raw, pcm_name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, *tree);
  if (err < 0) return std::unexpected(err);
  return PcmHandle(raw);
}

std::expected<HwParams, std::string> allocate_hw_params() {
  snd_pcm_hw_params_t* raw = nullptr;
  const int err = snd_pcm_hw_params_malloc(&raw);
  if (err < 0) return std::unexpected(alsa_failure("cannot allocate hardware parameters", err));
  return HwParams(raw);
}

struct FormatCandidate {
  snd_pcm_format_t alsa;
  SampleFormat ours;
};

// Order of preference for the reported sample format: 32-bit float first (the
// format our streams carry), then signed integers from wide to narrow, then
// the unsigned and 64-bit float formats only odd hardware offers alone. ALSA
// has no 64-bit integer formats, so I64 and U64 are never reported.
constexpr FormatCandidate kFormatPreference[] = {
    {SND_PCM_FORMAT_FLOAT, SampleFormat::F32}, {SND_PCM_FORMAT_S32, SampleFormat::I32},
    {SND_PCM_FORMAT_S16, SampleFormat::I16},   {SND_PCM_FORMAT_U16, SampleFormat::U16},
    {SND_PCM_FORMAT_U8, SampleFormat::U8},     {SND_PCM_FORMAT_S8, SampleFormat::I8},
    {SND_PCM_FORMAT_U32, SampleFormat::U32},   {SND_PCM_FORMAT_FLOAT64, SampleFormat::F64},
};

}  // namespace

std::string alsa_failure(std::string_view what, int err) {
  return fmt::format("{}: {}", what, snd_strerror(err));
}

std::expected<PcmHandle, std::string> open_or_describe(const std::string& pcm_name,
                                                       const Configuration& configuration) {
  auto pcm = open_playback(pcm_name, configuration);
  if (!pcm)
    return std::unexpected(alsa_failure(fmt::format("cannot open PCM {}", pcm_name), pcm.error()));
  return std::move(*pcm);
}

std::expected<Geometry, std::string> configure_hardware(snd_pcm_t* pcm, const std::string& pcm_name,
                                                        unsigned channels, unsigned rate) {
  auto params = allocate_hw_params();
  if (!params) return std::unexpected(params.error());
  snd_pcm_hw_params_t* hw = params->get();
  const auto fail = [&](std::string_view what, int err) {
    return std::unexpected(alsa_failure(fmt::format("PCM {}: {}", pcm_name, what), err));
  };

  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err < 0) return fail("no hardware configuration", err);
  err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err < 0) return fail("interleaved access refused", err);
  err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE);
  if (err < 0) return fail("32-bit float samples refused", err);
  err = snd_pcm_hw_params_set_channels(pcm, hw, channels);
  if (err < 0) return fail(fmt::format("{} channels refused", channels), err);
  unsigned actual_rate = rate;
  err = snd_pcm_hw_params_set_rate_near(pcm, hw, &actual_rate, nullptr);
  if (err < 0) return fail(fmt::format("no rate near {} Hz", rate), err);
  unsigned period_time = kPeriodTimeUs;
  err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_time, nullptr);
  if (err < 0) return fail("no period time near 25 ms", err);
  unsigned buffer_time = kBufferTimeUs;
  err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_time, nullptr);
  if (err < 0) return fail("no buffer time near 100 ms", err);
  err = snd_pcm_hw_params(pcm, hw);
  if (err < 0) return fail("hardware parameters refused", err);

  Geometry geometry{.rate = actual_rate};
  err = snd_pcm_hw_params_get_period_size(hw, &geometry.period_frames, nullptr);
  if (err < 0) return fail("period size unknown", err);
  err = snd_pcm_hw_params_get_buffer_size(hw, &geometry.buffer_frames);
  if (err < 0) return fail("buffer size unknown", err);
  if (geometry.period_frames == 0 || geometry.buffer_frames < geometry.period_frames)
    return std::unexpected(fmt::format("PCM {}: unusable buffer of {} frames with periods of {}",
                                       pcm_name, geometry.buffer_frames, geometry.period_frames));
  return geometry;
}

std::expected<void, std::string> configure_software(snd_pcm_t* pcm, const std::string& pcm_name,
                                                    const Geometry& geometry) {
  snd_pcm_sw_params_t* raw = nullptr;
  int err = snd_pcm_sw_params_malloc(&raw);
  if (err < 0) return std::unexpected(alsa_failure("cannot allocate software parameters", err));
  SwParams params(raw);
  const auto fail = [&](std::string_view what, int code) {
    return std::unexpected(alsa_failure(fmt::format("PCM {}: {}", pcm_name, what), code));
  };

  err = snd_pcm_sw_params_current(pcm, raw);
  if (err < 0) return fail("no software configuration", err);
  err = snd_pcm_sw_params_set_avail_min(pcm, raw, geometry.period_frames);
  if (err < 0) return fail("minimum available frames refused", err);
  // Start once all but one period is queued, so playback never begins on an
  // almost empty buffer.
  const snd_pcm_uframes_t threshold =
      std::max<snd_pcm_uframes_t>(1, geometry.buffer_frames - geometry.period_frames);
  err = snd_pcm_sw_params_set_start_threshold(pcm, raw, threshold);
  if (err < 0) return fail("start threshold refused", err);
  err = snd_pcm_sw_params_set_tstamp_mode(pcm, raw, SND_PCM_TSTAMP_ENABLE);
  if (err < 0) return fail("time stamps refused", err);
  err = snd_pcm_sw_params(pcm, raw);
  if (err < 0) return fail("software parameters refused", err);
  return {};
}

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  return "?";
}

std::optional<Device> Host::default_output_device() const {
  silence_alsa_lib();
  const std::string name = "default";
  const auto reading = configuration_ ? configuration_ : Configuration::read();
  auto pcm = open_playback(name, *reading);
  // alsa-lib answers "nothing there" with one of three codes: ENOENT (no such
  // card or PCM definition), ENODEV (the card went away) and ENXIO (no such
  // subdevice, or a plugin library that cannot be loaded). Every other outcome,
  // busy or a broken configuration included, means a device exists and the
  // caller learns the details from the next step. An opened handle is closed at
  // once: an exclusive hardware device must be free for the stream.
  if (!pcm) {
    const int err = pcm.error();
    if (err == -ENOENT || err == -ENODEV || err == -ENXIO) return std::nullopt;
  }
  return Device(name, reading);
}

std::expected<StreamConfig, std::string> Device::default_output_config() const {
  const auto reading = reading_for(*this);
  auto pcm = open_or_describe(pcm_name_, *reading);
  if (!pcm) return std::unexpected(pcm.error());
  auto params = allocate_hw_params();
  if (!params) return std::unexpected(params.error());
  snd_pcm_hw_params_t* hw = params->get();
  const auto fail = [&](std::string_view what, int err) {
    return std::unexpected(alsa_failure(fmt::format("PCM {}: {}", pcm_name_, what), err));
  };

  int err = snd_pcm_hw_params_any(pcm->get(), hw);
  if (err < 0) return fail("no hardware configuration", err);
  // The configuration space of a plugin is rarely a single point, so exact
  // getters fail; narrow it to the values nearest our preferences instead.
  // snd_pcm_hw_params() would pick the minimums (1 Hz, one channel).
  unsigned rate = kPreferredRate;
  err = snd_pcm_hw_params_set_rate_near(pcm->get(), hw, &rate, nullptr);
  if (err < 0) return fail("no usable sample rate", err);
  unsigned channels = kPreferredChannels;
  err = snd_pcm_hw_params_set_channels_near(pcm->get(), hw, &channels);
  if (err < 0) return fail("no usable channel count", err);
  if (channels > UINT16_MAX)
    return std::unexpected(fmt::format("PCM {}: {} channels is beyond reach", pcm_name_, channels));

  const auto* found =
      std::find_if(std::begin(kFormatPreference), std::end(kFormatPreference),
                   [&](const FormatCandidate& candidate) {
                     return snd_pcm_hw_params_test_format(pcm->get(), hw, candidate.alsa) == 0;
                   });
  if (found == std::end(kFormatPreference))
    return std::unexpected(fmt::format("PCM {}: no supported sample format", pcm_name_));

  return StreamConfig{.sample_rate = rate,
                      .channels = static_cast<std::uint16_t>(channels),
                      .sample_format = found->ours};
}

}  // namespace lumivane::audio::alsa
