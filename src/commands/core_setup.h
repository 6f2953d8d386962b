#pragma once
// The program's set-up of its shared states, without any window: the part of
// start-up that the desktop program and the command harness share.
//
// Threading: main thread, before any command runs.

#include <expected>
#include <filesystem>
#include <string>

#include "commands/state_registry.h"

namespace lumivane::commands {

// Logs what the default audio output device offers (host, device name,
// default configuration), or that there is none. Opens no stream.
void log_audio_probe();

// In this order: creates the data directory with its parents (an error here
// shows up as the open failure), opens lumivane.db and applies the schema,
// restarts the diagnostic log, registers the shared states in their order,
// then copies the stored volume and carrier (within the commands' bounds, a
// value that is not finite read as the default) into the audio state and, when
// the safety notice was accepted, starts the engine for the Ambient context.
// The only error is the storage's ("Failed to open database: …" or
// "Migration failed: …"); the caller ends start-up with it.
std::expected<void, std::string> setup_core_states(StateRegistry& registry,
                                                   const std::filesystem::path& data_dir);

}  // namespace lumivane::commands
