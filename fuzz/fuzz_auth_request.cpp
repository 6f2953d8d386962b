// Feeds arbitrary bytes through what the sign-in server does with the one
// read of a connection: the query decoder for several names, and the whole
// request → answer step against a state expecting "abc123" and one expecting
// the empty state. Besides not crashing, a decoded value must be UTF-8 made
// of characters up to U+00FF only, every answer must be one of the four
// fixed ones, and the state must change exactly when the answer is 200.

#include <spdlog/logger.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth_server/auth_server.h"
#include "support/log.h"
#include "support/text.h"

namespace {

namespace auth = lumivane::auth_server;

void require(bool condition) {
  if (!condition) std::abort();
}

// Each character is one byte below 0x80 or two bytes led by C2 or C3.
bool only_latin1_characters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) continue;
    if ((byte != 0xC2 && byte != 0xC3) || i + 1 >= text.size()) return false;
    if ((static_cast<unsigned char>(text[++i]) & 0xC0) != 0x80) return false;
  }
  return true;
}

void check_query(std::string_view request, std::string_view name) {
  const auto value = auth::query_param(request, name);
  if (!value) return;
  require(lumivane::is_valid_utf8(*value));
  require(only_latin1_characters(*value));
  require(value->size() <= 2 * request.size());
}

void check_answer(std::string_view bytes, const std::string& expected_state) {
  static const std::string kOk = auth::http_json_response(200, R"({"status":"ok"})");
  static const std::string kStateMismatch =
      auth::http_json_response(400, R"({"error":"state_mismatch"})");
  static const std::string kMissingToken =
      auth::http_json_response(400, R"({"error":"missing_token"})");

  auth::AuthServerFields fields;
  fields.expected_state = expected_state;
  auth::AuthServerState state(std::move(fields));
  const std::string answer = auth::answer_request(bytes, state);
  const auto after = state.get();

  const bool no_content = answer.size() == 166 && answer.starts_with("HTTP/1.1 204 No Content\r\n");
  require(no_content || answer == kOk || answer == kStateMismatch || answer == kMissingToken);
  require(after.expected_state == expected_state);
  require(!after.error.has_value());
  if (answer == kOk) {
    require(after.done && after.token.has_value() && !after.token->empty());
    require(auth::query_param(lumivane::utf8_lossy(bytes), "state") == expected_state);
  } else {
    require(!after.done && !after.token.has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every callback logs a line; at fuzzing speed that is only noise.
  lumivane::log::logger()->set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string_view name : {"token", "state", "", "=", "callback", "&"})
    check_query(bytes, name);
  check_answer(bytes, "abc123");
  check_answer(bytes, "");
  return 0;
}
