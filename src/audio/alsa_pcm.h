#pragma once
// Private to the output layer: opening a playback PCM and setting it up for a
// stream (alsa_device.cpp), as the stream worker (alsa_stream.cpp) needs it.

#include <alsa/asoundlib.h>

#include <expected>
#include <string>
#include <string_view>

#include "audio/alsa_configuration.h"
#include "support/c_deleter.h"

namespace lumivane::audio::alsa {

using PcmHandle = CPtr<snd_pcm_t, snd_pcm_close>;

// "<what>: <alsa-lib's text for err>".
std::string alsa_failure(std::string_view what, int err);

// Opens `pcm_name` for non-blocking playback through `configuration`; the
// error names the PCM.
std::expected<PcmHandle, std::string> open_or_describe(const std::string& pcm_name,
                                                       const Configuration& configuration);

// The shape a stream's device was given.
struct Geometry {
  unsigned rate = 0;  // as the device set it, which may differ from the request
  snd_pcm_uframes_t period_frames = 0;
  snd_pcm_uframes_t buffer_frames = 0;
};

// Interleaved 32-bit float samples, `channels` of them a frame, at the rate
// nearest `rate`, with periods near 25 ms in a buffer near 100 ms.
std::expected<Geometry, std::string> configure_hardware(snd_pcm_t* pcm, const std::string& pcm_name,
                                                        unsigned channels, unsigned rate);

// Wakes the writer once a period is free, and starts playback once all but
// one period is queued.
std::expected<void, std::string> configure_software(snd_pcm_t* pcm, const std::string& pcm_name,
                                                    const Geometry& geometry);

}  // namespace lumivane::audio::alsa
