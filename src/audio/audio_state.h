#pragma once
// The player's shared state and the choice of what to play for a context.
//
// Threading: every user runs on the main thread, one at a time. Lock order of
// update_beat_for_context: engine, current_profile, then briefly (one at a
// time) the engine's stream failure, is_paused, carrier_frequency and volume,
// then inside the engine its params before its target volume, and on creation
// last_error, is_playing, is_paused one at a time. player_error: last_error,
// then engine with the engine's stream failure inside it.

#include <optional>
#include <string>

#include "audio/beat_profile.h"
#include "audio/binaural.h"
#include "context/context_types.h"
#include "support/locked.h"

namespace lumivane::audio {

// One object for the whole run, each field behind its own lock. No transport
// state is stored: the status record derives it from these fields.
struct AudioState {
  // Owning the engine: replacing or clearing it stops and joins its stream.
  Locked<std::optional<BinauralEngine>> engine;
  Locked<std::optional<BeatProfile>> current_profile;
  Locked<float> volume{kDefaultVolume};
  Locked<float> carrier_frequency{kDefaultCarrierFrequency};
  Locked<std::optional<std::string>> last_error;
  Locked<bool> is_playing{false};
  Locked<bool> is_paused{false};
};

// A context's beat: its band and beat frequency.
struct ContextBeat {
  BeatType beat_type;
  float beat_frequency;
};

// The beat a context plays, or nothing for the contexts that must stay
// silent (Meeting, Music, Idle).
std::optional<ContextBeat> beat_for_context(context::ContextType type);

// Retunes the running engine, builds one, or fades it out for a silent
// context. An engine whose stream the output layer gave up on is dropped and
// replaced as if there were none. While the player is paused it only chooses
// the tone: a paused engine is retuned without sound, and no engine is built.
// Never fails: a failed creation is kept in last_error.
void update_beat_for_context(AudioState& audio, const context::DetectedContext& detected);

// Whether the engine is there but its stream has failed for good.
bool engine_stream_failed(const std::optional<BinauralEngine>& engine);

// What keeps the player from sounding: the last failed build, or else the
// failure of the engine's stream ("Stream error: …"); none when it can play.
std::optional<std::string> player_error(AudioState& audio);

}  // namespace lumivane::audio
