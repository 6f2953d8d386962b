#pragma once
// The safety and session commands. They keep the records and answer the
// page; none of them enforces a rule: playback may go on whatever the break
// flag or the cooldown say.
//
// Threading: main thread, one command at a time. Lock orders are listed per
// command in the .cpp.

#include <expected>
#include <string>

#include "audio/audio_state.h"
#include "commands/app_handle.h"
#include "commands/safety_state.h"
#include "storage/storage_state.h"
#include "support/time.h"

namespace lumivane::commands {

// The current session record; changes nothing.
SessionInfo session_info(SafetyState& safety);

// One tick of the page's session timer: while playing and not paused, counts
// 30 seconds more and, once the limit is reached, sets the break flag and
// sends "break-required" (null payload) on this and every later tick.
SessionInfo tick_session(AppHandle& app, audio::AudioState& audio, SafetyState& safety);

SessionInfo get_session_info(SafetyState& safety);

// The whole safety record, from memory and the stored preferences.
// Error: the text of the failed preference read.
std::expected<SafetyStatus, std::string> get_safety_status(SafetyState& safety,
                                                           storage::StorageState& storage,
                                                           const Clock& clock = system_clock());

// Records an acknowledgement in memory, then stores its outcome, time and
// version. Error: the text of the first failed write (the later ones are
// not made; the in-memory record stays).
std::expected<SafetyAck, std::string> acknowledge_safety(bool read_and_understood,
                                                         bool no_listed_conditions,
                                                         SafetyState& safety,
                                                         storage::StorageState& storage,
                                                         const Clock& clock = system_clock());

// Stores the acceptance alone: no time, no version, nothing in memory.
std::expected<void, std::string> accept_safety_warning(storage::StorageState& storage);

// The stored acceptance. Error: the text of the failed read.
std::expected<bool, std::string> is_safety_accepted(storage::StorageState& storage);

void confirm_gamma_warning(SafetyState& safety);

// Enables the Gamma band once it is confirmed and stores that. Errors:
// "Gamma band requires secondary safety confirmation"; the text of the failed
// write (the band stays enabled in memory).
std::expected<void, std::string> enable_gamma(SafetyState& safety, storage::StorageState& storage);

// Silences the audio at once (the engine is dropped, no fade), starts the
// 24-hour cooldown and records a usage row. The player is left paused, so
// nothing but the user's own Play (toggle_playback) makes a sound again:
// detection and overrides only choose the beat meanwhile. Its profile and
// last error stay as they are. Never fails: a failed usage row is ignored.
void discomfort_stop(audio::AudioState& audio, SafetyState& safety, storage::StorageState& storage,
                     const Clock& clock = system_clock());

}  // namespace lumivane::commands
