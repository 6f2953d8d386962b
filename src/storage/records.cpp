/*
 * Converts context mappings and usage logs to and from ordered JSON. Writers set every key in
 * struct field order. Readers list each field as a name, the member it fills and a value reader,
 * then hand that list to json::read_record. The mapping reader adds a finite-value check to the
 * shared f32 reader.
 */
#include "storage/records.h"

#include <array>
#include <cmath>

#include "support/f32_text.h"
#include "support/json_reader.h"

namespace lumivane::storage {
namespace {

using json::Json;

// Writes null rather than leaving the key out, so each object carries the same keys.
Json optional_id(const std::optional<std::int64_t>& id) { return id ? Json(*id) : Json(nullptr); }

// A beat frequency is any number whose nearest 32-bit float is finite. One
// past the float range (1e39) would be stored as an infinity, which the list
// writes as null and which the page then can never send back to switch or
// change the rule.
std::expected<float, std::string> read_beat_frequency(const Json& value) {
  auto frequency = json::read_f32(value);
  // A failed read passes through unchanged; only a read that succeeded with an infinity becomes an
  // error naming the value.
  if (frequency && !std::isfinite(*frequency))
    return std::unexpected(json::invalid_value(value, "a finite f32"));
  return frequency;
}

}  // namespace

Json to_json(const ContextMapping& mapping) {
  Json out = Json::object();
  out["id"] = optional_id(mapping.id);
  out["pattern"] = mapping.pattern;
  out["pattern_type"] = mapping.pattern_type;
  out["context_type"] = mapping.context_type;
  out["beat_type"] = mapping.beat_type;
  // An infinite frequency would come out as null here, which is why the reader refuses one.
  out["beat_frequency"] = f32_json(mapping.beat_frequency);
  out["enabled"] = mapping.enabled;
  return out;
}

Json to_json(const UsageLog& log) {
  Json out = Json::object();
  out["id"] = optional_id(log.id);
  out["context_type"] = log.context_type;
  out["beat_type"] = log.beat_type;
  out["app_name"] = log.app_name;
  out["duration_secs"] = log.duration_secs;
  out["timestamp"] = log.timestamp;
  return out;
}

std::expected<ContextMapping, std::string> read_context_mapping(const Json& value) {
  ContextMapping mapping;
  // Array order also gives the element order of the array form; id alone is optional, so an object
  // without it still reads.
  const std::array fields = {
      json::field("id", mapping.id, json::read_optional_i64, /*optional=*/true),
      json::field("pattern", mapping.pattern, json::read_string),
      json::field("pattern_type", mapping.pattern_type, json::read_string),
      json::field("context_type", mapping.context_type, json::read_string),
      json::field("beat_type", mapping.beat_type, json::read_string),
      json::field("beat_frequency", mapping.beat_frequency, read_beat_frequency),
      json::field("enabled", mapping.enabled, json::read_bool),
  };
  // On failure the partly filled mapping is dropped and only the reader's message is returned.
  if (auto read = json::read_record(value, "ContextMapping", fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return mapping;
}

std::expected<UsageLog, std::string> read_usage_log(const Json& value) {
  UsageLog log;
  // Same layout as the mapping reader; durations and time stamps have no range check beyond
  // read_i64's own.
  const std::array fields = {
      json::field("id", log.id, json::read_optional_i64, /*optional=*/true),
      json::field("context_type", log.context_type, json::read_string),
      json::field("beat_type", log.beat_type, json::read_string),
      json::field("app_name", log.app_name, json::read_string),
      json::field("duration_secs", log.duration_secs, json::read_i64),
      json::field("timestamp", log.timestamp, json::read_i64),
  };
  if (auto read = json::read_record(value, "UsageLog", fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return log;
}

}  // namespace lumivane::storage
