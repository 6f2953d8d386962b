/*
 * Finds one named member in a call's arguments and builds the error texts for an argument that
 * cannot be found. Every failure comes out as one line of the form "key, command, reason", which
 * read_argument and read_arguments pass on unchanged as the call's answer.
 */
#include "commands/command_args.h"

#include <fmt/format.h>

namespace lumivane::commands {

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args_error(std::string_view key, std::string_view command,
                               std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::expected<const nlohmann::ordered_json*, std::string> find_argument(
    const CallArguments& arguments, std::string_view command, std::string_view key) {
  const auto* json = std::get_if<nlohmann::ordered_json>(&arguments);
  // A byte payload has no keys at all, so the reason names the payload rather than a missing key.
  if (json == nullptr)
    return std::unexpected(invalid_args_error(key, command, bytes_payload_reason(command, key)));
  // JSON that is not an object, such as an array or null, is reported the same way as an object
  // that lacks the key.
  if (!json->is_object())
    return std::unexpected(invalid_args_error(key, command, missing_key_reason(command, key)));
  // find() compares keys byte for byte: "context_type" is not "contextType".
  const auto member = json->find(key);
  if (member == json->end())
    return std::unexpected(invalid_args_error(key, command, missing_key_reason(command, key)));
  // The pointer points into `arguments` and stays valid only while they are alive and unchanged.
  return &*member;
}

}  // namespace lumivane::commands
