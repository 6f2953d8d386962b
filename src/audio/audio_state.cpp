#include "audio/audio_state.h"

#include <fmt/format.h>

#include <cstdio>

#include "audio/diagnostic_log.h"
#include "support/f32_text.h"
#include "support/log.h"

namespace lumivane::audio {

std::optional<ContextBeat> beat_for_context(context::ContextType type) {
  using context::ContextType;
  switch (type) {
    case ContextType::Coding:
      return ContextBeat{BeatType::Beta, 15.0f};
    case ContextType::Writing:
      return ContextBeat{BeatType::Alpha, 10.0f};
    case ContextType::Creative:
      return ContextBeat{BeatType::Theta, 6.0f};
    case ContextType::PassiveWatch:
      return ContextBeat{BeatType::Alpha, 10.0f};
    case ContextType::Communication:
      return ContextBeat{BeatType::Beta, 13.0f};
    case ContextType::Relaxation:
      return ContextBeat{BeatType::Theta, 6.0f};
    case ContextType::SleepPrep:
      return ContextBeat{BeatType::Delta, 2.0f};
    case ContextType::Gaming:
      return ContextBeat{BeatType::Beta, 14.0f};
    case ContextType::Ambient:
      return ContextBeat{BeatType::Alpha, 10.0f};
    case ContextType::Meeting:
    case ContextType::Music:
    case ContextType::Idle:
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// Builds a new engine for the profile and records the outcome in the state.
std::optional<BinauralEngine> create_engine(AudioState& audio, const BeatProfile& profile) {
  audio_log(fmt::format("Creating new engine: {} at {} Hz carrier={} vol={}",
                        beat_type_name(profile.beat_type), f32_log_text(profile.beat_frequency),
                        f32_log_text(profile.carrier_frequency), f32_fixed3_text(profile.volume)));
  auto engine = BinauralEngine::create(profile);
  if (!engine) {
    const std::string message = fmt::format("Failed to create audio engine: {}", engine.error());
    audio_log(message);
    std::fputs(fmt::format("[lumivane:audio] {}\n", message).c_str(), stderr);
    log::error("lumivane_lib::audio", fmt::format("[lumivane:audio] {}", message));
    audio.last_error.set(message);
    return std::nullopt;
  }
  audio_log("Engine created successfully");
  audio.last_error.set(std::nullopt);
  audio.is_playing.set(true);
  audio.is_paused.set(false);
  return std::move(*engine);
}

}  // namespace

void update_beat_for_context(AudioState& audio, const context::DetectedContext& detected) {
  const auto engine = audio.engine.lock();
  const auto current_profile = audio.current_profile.lock();
  audio_log(fmt::format("update_beat_for_context: ctx={}, engine_exists={}",
                        context::context_type_name(detected.context_type), engine->has_value()));

  const std::optional<ContextBeat> beat = beat_for_context(detected.context_type);
  if (!beat) {
    // Silence keeps the engine open and streaming; only its target drops.
    if (*engine) (*engine)->fade_out();
    *current_profile = std::nullopt;
    return;
  }

  const BeatProfile profile{
      .beat_frequency = beat->beat_frequency,
      .carrier_frequency = audio.carrier_frequency.get(),
      .volume = audio.volume.get(),
      .beat_type = beat->beat_type,
  };

  if (engine_stream_failed(*engine) && !audio.is_paused.get()) {
    // Its stream has ended for good; a new engine is built below exactly as
    // when there is none. While paused it stays until Play, so the status
    // keeps showing the error and nothing sounds uninvited.
    audio_log("Dropping engine whose stream failed");
    engine->reset();
  }

  if (*engine) {
    audio_log(fmt::format("Reusing engine: {} at {} Hz carrier={}",
                          beat_type_name(profile.beat_type), f32_log_text(profile.beat_frequency),
                          f32_log_text(profile.carrier_frequency)));
    // Detection runs every few seconds whatever the player does; it must not
    // undo a pause. The paused engine takes the new tone silently and resume
    // glides up to it.
    if (audio.is_paused.get())
      (*engine)->retune(profile);
    else
      (*engine)->update_params(profile);
  } else if (!audio.is_paused.get()) {
    // Paused with no engine (the discomfort stop drops it), opening a stream
    // would bring the tone back uninvited; the profile is kept below and Play
    // builds the engine from it.
    if (auto created = create_engine(audio, profile)) *engine = std::move(*created);
  }
  // Kept after a failed creation too: toggle_playback can build from it and
  // the status record shows the chosen beat.
  *current_profile = profile;
}

bool engine_stream_failed(const std::optional<BinauralEngine>& engine) {
  return engine && engine->stream_failure().has_value();
}

std::optional<std::string> player_error(AudioState& audio) {
  if (std::optional<std::string> error = audio.last_error.get()) return error;
  const auto engine = audio.engine.lock();
  return *engine ? (*engine)->stream_failure() : std::nullopt;
}

}  // namespace lumivane::audio
