#pragma once
// The page's IPC message as the bridge receives it, and the checks made on
// it before any handler sees the call.
//
// The page side posts JSON text: {"cmd": "<name>", "args": {...}, "key": "<invoke key>"}.
// Everything in it is data: parsed, never evaluated.
//
// Threading: pure functions.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace lumivane::shell {

// The origin of the program's own pages.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";

struct IpcMessage {
  std::string cmd;
  nlohmann::ordered_json args = nlohmann::ordered_json::object();  // absent args → {}
  std::string key;  // absent → empty, which no run key matches
};

// Parses the posted text. Errors are the text the call is refused with.
std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text);

// The origin ("scheme://host[:port]") of an absolute URI, or empty when it
// has none (about:blank, data:, malformed).
std::string origin_of(std::string_view uri);

// Compares the message's key with the run's key in time that does not depend
// on where they differ.
bool invoke_key_matches(std::string_view given, std::string_view expected);

// A fresh per-run invoke key (hex text of 32 random bytes).
std::string make_invoke_key();

// The refusal for a call whose key or page origin is not the program's.
inline constexpr std::string_view kForeignCallRefusal =
    "IPC call refused: not from the program's own page";

}  // namespace lumivane::shell
