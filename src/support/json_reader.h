#pragma once
// Strict typed reading of JSON values that arrive from the page (command
// arguments and records). Every failure is worded the same way wherever it is
// found, so a record field, an array element and a command argument that hold
// the wrong thing all report it alike:
//
//   invalid type: string "x", expected a boolean
//   invalid type: floating point `1.5`, expected i64
//   invalid value: integer `18446744073709551615`, expected i64
//   missing field `pattern`
//
// Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumivane::json {

using Json = nlohmann::ordered_json;

// --- Typed readers -------------------------------------------------------
// Integers must be JSON integers in the target's range (a fraction is a type
// error, an integer out of range a value error); a float accepts any number.
// null is refused by all of them except read_optional_i64.

std::expected<std::string, std::string> read_string(const Json& value);
std::expected<bool, std::string> read_bool(const Json& value);
std::expected<std::int64_t, std::string> read_i64(const Json& value);
std::expected<std::uint64_t, std::string> read_u64(const Json& value);
std::expected<std::int32_t, std::string> read_i32(const Json& value);
std::expected<std::uint32_t, std::string> read_u32(const Json& value);
// Nearest 32-bit float; a magnitude past the float range becomes infinity.
std::expected<float, std::string> read_f32(const Json& value);
// null is "none"; anything else is read as read_i64 reads it.
std::expected<std::optional<std::int64_t>, std::string> read_optional_i64(const Json& value);

// --- Error texts ---------------------------------------------------------

// How a value is named in a type error: string "x" (escaped as in JSON),
// integer `1`, floating point `1.5`, boolean `true`, null, sequence, map.
std::string describe(const Json& value);
// A double as the error texts show it: shortest round-trip digits, ".0" on
// whole values, exponent form outside 1e-5 .. 1e16 (1.0, 0.001, 1e20, 1.5e-7).
std::string float_text(double value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

// --- Records -------------------------------------------------------------

// One field of a record: its JSON key, whether an object may leave it out
// (the record then keeps the field's default), and how to read and store it.
struct FieldReader {
  std::string_view name;
  bool optional = false;
  std::function<std::expected<void, std::string>(const Json&)> read;
};

// Reads a record named `struct_name` from either form:
// - an object: keys in any order, each at most once, unknown keys ignored,
//   values read in the object's key order; afterwards the first required
//   field (in field order) that was not given is reported missing;
// - an array of exactly fields.size() values in field order (optional fields
//   included).
// Anything else is a type error expecting "struct {struct_name}".
std::expected<void, std::string> read_record(const Json& value, std::string_view struct_name,
                                             std::span<const FieldReader> fields);

// A FieldReader that stores what `reader` returns into `target`, which must
// outlive the read.
template <typename T, typename Reader>
FieldReader field(std::string_view name, T& target, Reader reader, bool optional = false) {
  return FieldReader{name, optional,
                     [&target, reader](const Json& value) -> std::expected<void, std::string> {
                       auto result = reader(value);
                       if (!result) return std::unexpected(std::move(result.error()));
                       target = std::move(*result);
                       return {};
                     }};
}

// --- Parsing text --------------------------------------------------------

// Parses strict JSON text. A key given twice in one object (at any depth)
// fails with duplicate_field(key): an ordered_json keeps only one value per
// key, so this is the only place a duplicate can still be seen. Other
// failures return the parser's description with its position.
std::expected<Json, std::string> parse_rejecting_duplicates(std::string_view text);

}  // namespace lumivane::json
