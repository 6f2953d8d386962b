#pragma once
// The context commands: one detection tick, and the manual override.
//
// Threading: main thread. Each holds the detector lock for its whole run and
// takes the audio state's locks inside it (through update_beat_for_context).

#include <expected>
#include <string>
#include <string_view>

#include "audio/audio_state.h"
#include "context/context_types.h"
#include "support/time.h"

namespace lumivane::commands {

// Probes the foreground window, classifies it, applies the override and the
// idle rule, retunes the audio and answers the record. Never fails.
context::DetectedContext detect_context(audio::AudioState& audio, context::ContextState& context,
                                        const Clock& clock = system_clock());

// Forces a context by word ("coding", "video", ...), or clears the override
// for "" and "auto". Answers the forced type's name or "auto";
// "Unknown: {}" for a word outside the table.
std::expected<std::string, std::string> set_manual_override(std::string_view context_type,
                                                            audio::AudioState& audio,
                                                            context::ContextState& context,
                                                            const Clock& clock = system_clock());

// Clears the override; answers "auto".
std::string resume_auto_detect(context::ContextState& context);

}  // namespace lumivane::commands
