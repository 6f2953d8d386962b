#include "commands/safety_commands.h"

#include <optional>
#include <string_view>
#include <utility>

#include "audio/audio_state.h"
#include "commands/data_commands.h"
#include "storage/preferences.h"
#include "storage/records.h"
#include "support/bool_text.h"
#include "support/log.h"

// Lock orders (all on the main thread; each lock is taken only as listed):
//   session_info: continuous_play_seconds, then break_required, one at a time.
//   tick_session: is_playing, is_paused one at a time; then last_error, then
//     engine with the engine's stream failure inside it; continuous_play_seconds
//     (held while the event is sent), break_required inside it; then
//     session_info.
//   get_safety_status: acknowledgement (held throughout), storage inside it;
//     break_until, discomfort_until one at a time; then continuous_play_seconds,
//     break_required, gamma_enabled, gamma_confirmed held together.
//   acknowledge_safety: acknowledgement (held throughout), storage inside it
//     once per write.
//   enable_gamma: gamma_confirmed, gamma_enabled, storage one at a time.
//   discomfort_stop: engine, is_paused, discomfort_until, storage one at a time.

namespace lumivane::commands {
namespace {

constexpr std::string_view kTarget = "lumivane_lib::commands";
constexpr std::string_view kBreakRequiredEvent = "break-required";
constexpr std::string_view kGammaNotConfirmed = "Gamma band requires secondary safety confirmation";

// Seconds from now until a deadline, or 0 when there is none or it passed.
std::int64_t remaining_until(std::optional<std::int64_t> until, std::int64_t now) {
  return until && *until > now ? *until - now : 0;
}

// A new program version asks for the notice again, but an acceptance stored
// before versions were recorded stands.
bool requires_reack(const storage::UserPrefs& stored, std::string_view app_version) {
  if (!stored.safety_warning_accepted) return true;
  return stored.safety_ack_version.has_value() && *stored.safety_ack_version != app_version;
}

}  // namespace

SessionInfo session_info(SafetyState& safety) {
  const std::int64_t counted = safety.continuous_play_seconds.get();
  const bool break_required = safety.break_required.get();
  return make_session_info(counted, break_required);
}

SessionInfo tick_session(AppHandle& app, audio::AudioState& audio, SafetyState& safety) {
  const bool playing = audio.is_playing.get();
  const bool paused = audio.is_paused.get();
  // A player in error (a failed build, or a stream the output layer gave up
  // on) is silent: that time is no listening.
  if (playing && !paused && !audio::player_error(audio)) {
    const auto counted = safety.continuous_play_seconds.lock();
    *counted += kSessionTickSeconds;
    if (*counted >= kMaxSessionSeconds) {
      safety.break_required.set(true);
      // Sending cannot fail in a way the tick could act on; the page simply
      // misses the reminder and gets it again on the next tick.
      app.emit(kBreakRequiredEvent, nlohmann::ordered_json(nullptr));
    }
  }
  return session_info(safety);
}

SessionInfo get_session_info(SafetyState& safety) { return session_info(safety); }

std::expected<SafetyStatus, std::string> get_safety_status(SafetyState& safety,
                                                           storage::StorageState& storage,
                                                           const Clock& clock) {
  // Held to the end so the record never mixes two acknowledgements.
  const auto acknowledgement = safety.acknowledgement.lock();

  const auto stored = get_prefs(storage);
  if (!stored) return std::unexpected(stored.error());

  SafetyStatus status;
  status.acknowledged = acknowledgement->acknowledged || stored->safety_warning_accepted;
  if (acknowledgement->ack) {
    status.read_and_understood = acknowledgement->ack->read_and_understood;
    status.no_listed_conditions = acknowledgement->ack->no_listed_conditions;
  }
  status.requires_reack = requires_reack(*stored, safety.app_version);

  const std::int64_t now = clock.now_secs();
  status.break_remaining_seconds = remaining_until(safety.break_until.get(), now);
  status.discomfort_remaining_seconds = remaining_until(safety.discomfort_until.get(), now);
  status.discomfort_active = status.discomfort_remaining_seconds > 0;

  const auto counted = safety.continuous_play_seconds.lock();
  const auto break_required = safety.break_required.lock();
  const auto gamma_enabled = safety.gamma_enabled.lock();
  const auto gamma_confirmed = safety.gamma_confirmed.lock();
  status.continuous_play_seconds = *counted;
  status.break_required = *break_required;
  status.gamma_enabled = *gamma_enabled;
  status.gamma_confirmed = *gamma_confirmed;
  status.max_session_seconds = kMaxSessionSeconds;
  return status;
}

std::expected<SafetyAck, std::string> acknowledge_safety(bool read_and_understood,
                                                         bool no_listed_conditions,
                                                         SafetyState& safety,
                                                         storage::StorageState& storage,
                                                         const Clock& clock) {
  const auto acknowledgement = safety.acknowledgement.lock();

  const SafetyAck ack{
      .app_version = safety.app_version,
      .timestamp = clock.now_ms(),
      .accepted = read_and_understood && no_listed_conditions,
      .read_and_understood = read_and_understood,
      .no_listed_conditions = no_listed_conditions,
  };
  // Memory first: the answer of this run stands even when storing it fails.
  acknowledgement->acknowledged = ack.accepted;
  acknowledgement->ack = ack;

  const std::string timestamp = std::to_string(ack.timestamp);
  const std::pair<std::string_view, std::string_view> writes[] = {
      {"safety_warning_accepted", bool_text(ack.accepted)},
      {"safety_ack_timestamp", timestamp},
      {"safety_ack_version", safety.app_version},
  };
  for (const auto& [key, value] : writes) {
    if (auto written = save_pref(key, value, storage); !written)
      return std::unexpected(written.error());
  }
  return ack;
}

std::expected<void, std::string> accept_safety_warning(storage::StorageState& storage) {
  return save_pref("safety_warning_accepted", "true", storage);
}

std::expected<bool, std::string> is_safety_accepted(storage::StorageState& storage) {
  const auto stored = get_prefs(storage);
  if (!stored) return std::unexpected(stored.error());
  return stored->safety_warning_accepted;
}

void confirm_gamma_warning(SafetyState& safety) { safety.gamma_confirmed.set(true); }

std::expected<void, std::string> enable_gamma(SafetyState& safety, storage::StorageState& storage) {
  if (!safety.gamma_confirmed.get()) return std::unexpected(std::string(kGammaNotConfirmed));
  safety.gamma_enabled.set(true);
  if (auto written = save_pref("gamma_enabled", "true", storage); !written) return written;
  log::info(kTarget, "Gamma band enabled");
  return {};
}

void discomfort_stop(audio::AudioState& audio, SafetyState& safety, storage::StorageState& storage,
                     const Clock& clock) {
  // Dropping the engine stops its stream and joins its output thread before
  // the lock is released: the sound ends here, without a fade.
  audio.engine.lock()->reset();
  // Paused, not merely engine-less: the next detection tick would otherwise
  // build a new engine and the tone would come back at full volume seconds
  // after the user asked it to stop.
  audio.is_paused.set(true);

  const std::int64_t now = clock.now_secs();
  safety.discomfort_until.set(now + kDiscomfortCooldownSeconds);

  {
    const auto db = storage.connection().lock();
    // The stop itself must never fail; a lost usage row is only statistics.
    (void)storage::log_usage(*db, storage::UsageLog{
                                      .id = std::nullopt,
                                      .context_type = "DiscomfortStop",
                                      .beat_type = "None",
                                      .app_name = "Safety",
                                      .duration_secs = 0,
                                      .timestamp = now,
                                  });
  }

  log::warn(kTarget, "Discomfort stop triggered — 24h cooldown activated");
}

}  // namespace lumivane::commands
