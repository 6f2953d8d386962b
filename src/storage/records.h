#pragma once
// The two records that cross the IPC boundary as JSON and live in the
// database: a user's context-mapping rule and one usage record.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumivane::storage {

// A user rule tying an application name or title pattern to a context and a
// beat. Stored and listed only; nothing classifies with it.
struct ContextMapping {
  std::optional<std::int64_t> id;  // row id of a stored mapping; ignored when saving
  std::string pattern;
  std::string pattern_type;  // "app" or "window" from the web UI; any text is kept
  std::string context_type;  // a context name; any text is kept
  std::string beat_type;     // a band name; any text is kept
  float beat_frequency = 0.0f;
  bool enabled = true;

  friend bool operator==(const ContextMapping&, const ContextMapping&) = default;
};

// One usage record. Its id is never stored: the database assigns row ids.
struct UsageLog {
  std::optional<std::int64_t> id;
  std::string context_type;
  std::string beat_type;
  std::string app_name;
  std::int64_t duration_secs = 0;
  std::int64_t timestamp = 0;  // seconds since the Unix epoch

  friend bool operator==(const UsageLog&, const UsageLog&) = default;
};

// JSON forms: objects with the keys in field order, id null when absent.
nlohmann::ordered_json to_json(const ContextMapping& mapping);
nlohmann::ordered_json to_json(const UsageLog& log);

// Readers: an object (keys in any order, unknown keys ignored, id optional)
// or an array of exactly the record's length in field order. Errors are the
// reader's texts, e.g. "missing field `pattern`",
// "invalid type: string \"x\", expected a boolean". A mapping's beat
// frequency must round to a finite 32-bit float:
// "invalid value: floating point `1e39`, expected a finite f32".
std::expected<ContextMapping, std::string> read_context_mapping(
    const nlohmann::ordered_json& value);
std::expected<UsageLog, std::string> read_usage_log(const nlohmann::ordered_json& value);

}  // namespace lumivane::storage
