#include "commands/safety_state.h"

#include <algorithm>

namespace lumivane::commands {

SessionInfo make_session_info(std::int64_t continuous_play_seconds, bool break_required) {
  return SessionInfo{
      .session_active = continuous_play_seconds > 0 && !break_required,
      .elapsed_seconds = continuous_play_seconds,
      .remaining_seconds = std::max<std::int64_t>(kMaxSessionSeconds - continuous_play_seconds, 0),
      .break_required = break_required,
  };
}

nlohmann::ordered_json to_json(const SafetyAck& ack) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["accepted"] = ack.accepted;
  json["read_and_understood"] = ack.read_and_understood;
  json["no_listed_conditions"] = ack.no_listed_conditions;
  json["timestamp"] = ack.timestamp;
  json["app_version"] = ack.app_version;
  return json;
}

nlohmann::ordered_json to_json(const SafetyStatus& status) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["acknowledged"] = status.acknowledged;
  json["read_and_understood"] = status.read_and_understood;
  json["no_listed_conditions"] = status.no_listed_conditions;
  json["requires_reack"] = status.requires_reack;
  json["continuous_play_seconds"] = status.continuous_play_seconds;
  json["break_required"] = status.break_required;
  json["break_remaining_seconds"] = status.break_remaining_seconds;
  json["gamma_enabled"] = status.gamma_enabled;
  json["gamma_confirmed"] = status.gamma_confirmed;
  json["discomfort_active"] = status.discomfort_active;
  json["discomfort_remaining_seconds"] = status.discomfort_remaining_seconds;
  json["max_session_seconds"] = status.max_session_seconds;
  return json;
}

nlohmann::ordered_json to_json(const SessionInfo& info) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["session_active"] = info.session_active;
  json["elapsed_seconds"] = info.elapsed_seconds;
  json["remaining_seconds"] = info.remaining_seconds;
  json["break_required"] = info.break_required;
  return json;
}

}  // namespace lumivane::commands
