#pragma once
// The playback commands and the status record.
//
// Threading: main thread. Lock orders are listed per command in the .cpp.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_state.h"
#include "context/context_types.h"

namespace lumivane::commands {

enum class TransportState { Idle, Loading, Ready, Playing, Paused, Error };

// Lower-case name as the status record carries it: "idle", "ready", ...
std::string_view transport_state_name(TransportState state);

struct AudioStatus {
  std::string context_type;
  std::string app_name;
  std::string window_title;
  std::optional<std::string> url;
  std::string beat_type;
  float beat_frequency = 0.0f;
  float volume = 0.0f;
  float carrier_frequency = 0.0f;
  bool is_playing = false;
  bool is_paused = false;
  bool auto_detect_enabled = true;
  std::optional<std::string> manual_override;
  std::optional<std::string> audio_error;
  TransportState transport_state = TransportState::Idle;
};

// Members in the order above; floats in their shortest 32-bit form.
nlohmann::ordered_json to_json(const AudioStatus& status);

AudioStatus get_status(audio::AudioState& audio, context::ContextState& context);
void set_volume(float volume, audio::AudioState& audio);
void set_carrier_frequency(float freq, audio::AudioState& audio);
// true when now set to play, false when this call paused;
// "Failed to start audio: {}" when an engine cannot be built.
std::expected<bool, std::string> toggle_playback(audio::AudioState& audio);
// "default at 48000 Hz / 2 ch", or "No output device found. Connect speakers
// or headphones." / "Failed to get audio config: {}".
std::expected<std::string, std::string> ping_audio();

}  // namespace lumivane::commands
