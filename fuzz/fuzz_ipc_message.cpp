// Feeds arbitrary bytes through the checks a posted IPC message meets before
// any handler sees it: the message parser, the origin of a page URI and the
// invoke-key compare. Besides not crashing:
// - a refusal is valid UTF-8 (it goes back to the page as a JSON string) and
//   says that the message was invalid;
// - an accepted message has an object for args and reads back the same from
//   the JSON it would be written as;
// - an origin is lower-case "scheme://host[:port]" and is its own origin;
// - a key matches exactly the texts equal to it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/ipc_message.h"
#include "support/text.h"

namespace {

namespace shell = lumivane::shell;

void require(bool condition) {
  if (!condition) std::abort();
}

void check_message(std::string_view text) {
  const auto message = shell::parse_ipc_message(text);
  if (!message) {
    require(message.error().starts_with("invalid IPC message: "));
    require(lumivane::is_valid_utf8(message.error()));
    return;
  }
  require(message->args.is_object());
  require(lumivane::is_valid_utf8(message->cmd) && lumivane::is_valid_utf8(message->key));
  const nlohmann::ordered_json written = {
      {"cmd", message->cmd}, {"args", message->args}, {"key", message->key}};
  const auto again = shell::parse_ipc_message(written.dump());
  require(again.has_value());
  require(again->cmd == message->cmd && again->key == message->key && again->args == message->args);
}

void check_origin(std::string_view uri) {
  const std::string origin = shell::origin_of(uri);
  if (origin.empty()) return;
  const auto separator = origin.find("://");
  require(separator != std::string::npos && separator > 0);
  require(origin.find_first_of("/?#@", separator + 3) == std::string::npos);
  for (const char c : origin)
    require(!(c >= 'A' && c <= 'Z') && static_cast<unsigned char>(c) > 0x20);
  require(shell::origin_of(origin) == origin);
  require(shell::origin_of(origin + "/index.html?q#f") == origin);
}

void check_keys(std::string_view bytes) {
  const auto half = bytes.substr(0, bytes.size() / 2);
  const auto other = bytes.substr(bytes.size() / 2);
  require(shell::invoke_key_matches(half, other) == (!other.empty() && half == other));
  require(shell::invoke_key_matches(bytes, bytes) == !bytes.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_message(bytes);
  check_origin(bytes);
  check_keys(bytes);
  return 0;
}
