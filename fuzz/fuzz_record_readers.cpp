// Feeds arbitrary bytes through the path a record argument takes: strict
// parsing with duplicate keys refused, then both record readers and the typed
// readers on the parsed value. Besides not crashing, every error text must be
// valid UTF-8 (it travels back to the page as a JSON string) and a record that
// was read must read back the same from the JSON it writes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "storage/records.h"
#include "support/json_reader.h"
#include "support/text.h"

namespace {

using lumivane::json::Json;

void require(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
void check_error(const std::expected<T, std::string>& result) {
  if (!result) require(!result.error().empty() && lumivane::is_valid_utf8(result.error()));
}

void check_typed_readers(const Json& value) {
  namespace json = lumivane::json;
  check_error(json::read_string(value));
  check_error(json::read_bool(value));
  check_error(json::read_i64(value));
  check_error(json::read_u64(value));
  check_error(json::read_i32(value));
  check_error(json::read_u32(value));
  check_error(json::read_f32(value));
  check_error(json::read_optional_i64(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = lumivane::json::parse_rejecting_duplicates(text);
  check_error(parsed);
  if (!parsed) return 0;

  const auto mapping = lumivane::storage::read_context_mapping(*parsed);
  check_error(mapping);
  // A frequency past the float range is written as null, which reads back as
  // an error rather than the same record.
  if (mapping && std::isfinite(mapping->beat_frequency)) {
    const auto again = lumivane::storage::read_context_mapping(
        Json::parse(lumivane::storage::to_json(*mapping).dump()));
    require(again.has_value() && *again == *mapping);
  }

  const auto log = lumivane::storage::read_usage_log(*parsed);
  check_error(log);
  if (log) {
    const auto again =
        lumivane::storage::read_usage_log(Json::parse(lumivane::storage::to_json(*log).dump()));
    require(again.has_value() && *again == *log);
  }

  check_typed_readers(*parsed);
  if (parsed->is_array() || parsed->is_object()) {
    for (const auto& member : *parsed) check_typed_readers(member);
  }
  return 0;
}
