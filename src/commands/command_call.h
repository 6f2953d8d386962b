#pragma once
// What the window shell hands the dispatcher for one IPC call, and the one
// answer it gets back.

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumivane::commands {

// Success: the result as JSON (null for no result). Failure: one error text.
using CommandAnswer = std::expected<nlohmann::ordered_json, std::string>;

// A one-shot reply: the first send() delivers the answer, later ones are
// dropped, so a call can never be answered twice.
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::function<void(CommandAnswer)> deliver) : deliver_(std::move(deliver)) {}

  void send(CommandAnswer answer) {
    if (auto deliver = std::exchange(deliver_, nullptr)) deliver(std::move(answer));
  }
  [[nodiscard]] bool sent() const { return !deliver_; }

 private:
  std::function<void(CommandAnswer)> deliver_;
};

using BytePayload = std::vector<std::uint8_t>;

struct CommandCall {
  std::string name;  // compared byte for byte
  // JSON arguments (normally an object keyed by argument name), or a raw
  // byte payload instead.
  std::variant<nlohmann::ordered_json, BytePayload> arguments = nlohmann::ordered_json::object();
  Reply reply;
};

}  // namespace lumivane::commands
