#pragma once
// The safety records of the running program: the acknowledgement of the
// safety notice, the play counter behind the break reminder, the two-step
// Gamma switch and the discomfort cooldown. Kept in memory for one run only;
// the preference rows the safety commands write are the only part that
// survives a restart.
//
// Threading: main thread. Every value has its own lock; `ack` and
// `acknowledged` share one, because an acknowledgement replaces both at once.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/locked.h"
#include "support/version.h"

namespace lumivane::commands {

// Seconds added per session tick, whatever time really passed.
inline constexpr std::int64_t kSessionTickSeconds = 30;
// Continuous play after which a break is asked for (90 minutes).
inline constexpr std::int64_t kMaxSessionSeconds = 5'400;
// Length of the cooldown after a discomfort stop (24 hours).
inline constexpr std::int64_t kDiscomfortCooldownSeconds = 86'400;

// One acknowledgement of the safety notice.
struct SafetyAck {
  std::string app_version;
  std::int64_t timestamp = 0;  // milliseconds since the Unix epoch
  bool accepted = false;       // both boxes ticked
  bool read_and_understood = false;
  bool no_listed_conditions = false;

  friend bool operator==(const SafetyAck&, const SafetyAck&) = default;
};

// The acknowledgement lock's value: the last acknowledgement of this run and
// its outcome.
struct Acknowledgement {
  std::optional<SafetyAck> ack;
  bool acknowledged = false;
};

struct SafetyState {
  // Recorded in acknowledgements and compared with the stored version.
  const std::string app_version{kVersion};
  Locked<Acknowledgement> acknowledgement;
  Locked<std::int64_t> continuous_play_seconds{0};
  Locked<bool> break_required{false};
  // Unix seconds. Reported only; nothing in the program sets it.
  Locked<std::optional<std::int64_t>> break_until;
  Locked<bool> gamma_enabled{false};
  Locked<bool> gamma_confirmed{false};
  // Unix seconds; the end of the cooldown after the last discomfort stop.
  Locked<std::optional<std::int64_t>> discomfort_until;
};

struct SafetyStatus {
  bool acknowledged = false;
  bool read_and_understood = false;
  bool no_listed_conditions = false;
  bool requires_reack = true;
  std::int64_t continuous_play_seconds = 0;
  bool break_required = false;
  std::int64_t break_remaining_seconds = 0;
  bool gamma_enabled = false;
  bool gamma_confirmed = false;
  bool discomfort_active = false;
  std::int64_t discomfort_remaining_seconds = 0;
  std::int64_t max_session_seconds = kMaxSessionSeconds;

  friend bool operator==(const SafetyStatus&, const SafetyStatus&) = default;
};

struct SessionInfo {
  bool session_active = false;
  std::int64_t elapsed_seconds = 0;
  std::int64_t remaining_seconds = kMaxSessionSeconds;
  bool break_required = false;

  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

// The session record of a play counter and break flag: active while counted
// and no break is due; the remaining time never goes below 0.
SessionInfo make_session_info(std::int64_t continuous_play_seconds, bool break_required);

// JSON forms as the page reads them. SafetyAck: accepted,
// read_and_understood, no_listed_conditions, timestamp, app_version.
// SafetyStatus and SessionInfo: their members in declaration order.
nlohmann::ordered_json to_json(const SafetyAck& ack);
nlohmann::ordered_json to_json(const SafetyStatus& status);
nlohmann::ordered_json to_json(const SessionInfo& info);

}  // namespace lumivane::commands
