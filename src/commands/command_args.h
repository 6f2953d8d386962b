#pragma once
// Reading one named argument of a command call. A call carries either JSON
// (normally an object keyed by argument name) or a raw byte payload; each
// key of a command is looked up and converted on its own, and the first one
// that cannot be read gives the whole call's error:
//
//   invalid args `volume` for command `set_volume`: command set_volume missing required key volume
//
// Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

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
constexpr ArgKey<T> record_arg(
    std::string_view name, std::expected<T, std::string> (*read)(const nlohmann::ordered_json&)) {
  return {name, read};
}

// The reasons for an argument that cannot be found.
std::string bytes_payload_reason(std::string_view command, std::string_view key);
std::string missing_key_reason(std::string_view command, std::string_view key);
// The error the call is answered with: key, command, reason.
std::string invalid_args_error(std::string_view key, std::string_view command,
                               std::string_view reason);

// The member `key` of the arguments, or the call's error when there is none
// (byte payload, not an object, no member with exactly this key).
std::expected<const nlohmann::ordered_json*, std::string> find_argument(
    const CallArguments& arguments, std::string_view command, std::string_view key);

// The value of `key` converted to T, or the call's error.
template <class T>
std::expected<T, std::string> read_argument(const CallArguments& arguments,
                                            std::string_view command, const ArgKey<T>& key) {
  const auto member = find_argument(arguments, command, key.name);
  if (!member) return std::unexpected(member.error());
  auto value = key.read(**member);
  if (!value) return std::unexpected(invalid_args_error(key.name, command, value.error()));
  return std::move(*value);
}

// The argument keys of one command, in reading order.
template <class... Args>
constexpr std::tuple<ArgKey<Args>...> keys(ArgKey<Args>... arg_keys) {
  return {arg_keys...};
}

// Every key's value, read in order; the first key that cannot be read gives
// the call's error and the keys after it are not looked at.
template <class... Args>
std::expected<std::tuple<Args...>, std::string> read_arguments(
    const CallArguments& arguments, std::string_view command,
    const std::tuple<ArgKey<Args>...>& arg_keys) {
  std::tuple<std::optional<Args>...> values;
  std::string error;
  const auto read_one = [&](const auto& key, auto& slot) {
    auto value = read_argument(arguments, command, key);
    if (!value) {
      error = std::move(value.error());
      return false;
    }
    slot.emplace(std::move(*value));
    return true;
  };
  // && folds left to right and stops at the first false.
  const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (read_one(std::get<I>(arg_keys), std::get<I>(values)) && ...);
  }
  (std::index_sequence_for<Args...>{});
  if (!read) return std::unexpected(std::move(error));
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<Args...>(std::move(*std::get<I>(values))...);
  }
  (std::index_sequence_for<Args...>{});
}

}  // namespace lumivane::commands
