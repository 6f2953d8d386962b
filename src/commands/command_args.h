#pragma once
// Reading one named argument of a command call. A call carries either JSON
// (normally an object keyed by argument name) or a raw byte payload; each
// key of a command is looked up and converted on its own, and the first one
// that cannot be read gives the whole call's error:
//
//   invalid args `volume` for command `set_volume`: command set_volume missing required key volume
//
// Nothing here throws.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/command_call.h"
#include "support/json_reader.h"

namespace lumivane::commands {

using CallArguments = std::variant<nlohmann::ordered_json, BytePayload>;

// One argument key of a command and how its JSON value becomes a T. The
// reader's error text is the reason shown after "invalid args …: ".
template <class T>
struct ArgKey {
  using Value = T;
  std::string_view name;
  std::expected<T, std::string> (*read)(const nlohmann::ordered_json&);
};

// The argument types of the command table. JSON null is refused by each.
constexpr ArgKey<float> f32_arg(std::string_view name) { return {name, &json::read_f32}; }
constexpr ArgKey<std::int64_t> i64_arg(std::string_view name) { return {name, &json::read_i64}; }
constexpr ArgKey<bool> bool_arg(std::string_view name) { return {name, &json::read_bool}; }
constexpr ArgKey<std::string> text_arg(std::string_view name) { return {name, &json::read_string}; }
// A record argument, read by the record's own reader (e.g. read_context_mapping).
template <class T>
constexpr ArgKey<T> record_arg(std::string_view name, std::expected<T, std::string> (*read)(const nlohmann::ordered_json&)) {
  return {name, read};
}

// The reasons for an argument that cannot be found.
std::string bytes_payload_reason(std::string_view command, std::string_view key);
std::string missing_key_reason(std::string_view command, std::string_view key);
// The error the call is answered with: key, command, reason.
std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view reason);

// The member `key` of the arguments, or the call's error when there is none
// (byte payload, not an object, no member with exactly this key).
std::expected<const nlohmann::ordered_json*, std::string> find_argument(const CallArguments& arguments,
                                                                         std::string_view command,
                                                                         std::string_view key);

// The value of `key` converted to T, or the call's error.
template <class T>
std::expected<T, std::string> read_argument(const CallArguments& arguments, std::string_view command,
                                            const ArgKey<T>& key) {
  const auto member = find_argument(arguments, command, key.name);
  if (!member) return std::unexpected(member.error());
  auto value = key.read(**member);
  if (!value) return std::unexpected(invalid_args_error(key.name, command, value.error()));
  return std::move(*value);
}

}  // namespace lumivane::commands
