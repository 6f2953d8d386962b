// The request side of the sign-in server: reading the query of the one
// request a connection sends and building its fixed answer. Nothing here
// touches a socket, so the fuzz target and the unit tests drive it directly.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "auth_server/auth_server.h"
#include "support/debug_text.h"
#include "support/log.h"
#include "support/text.h"

namespace lumivane::auth_server {
namespace {

constexpr std::string_view kLogTarget = "lumivane_lib::auth_server";

// The browser's pre-flight (and every request that is not the callback) gets
// this; it lets the sign-in page send its GET from another origin.
constexpr std::string_view kNoContent =
    "HTTP/1.1 204 No Content\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

constexpr std::string_view kCallbackPrefix = "GET /callback";

constexpr std::string_view kOkBody = R"({"status":"ok"})";
constexpr std::string_view kStateMismatchBody = R"({"error":"state_mismatch"})";
constexpr std::string_view kMissingTokenBody = R"({"error":"missing_token"})";

// Logged prefixes are cut to whole characters within this many bytes.
constexpr std::size_t kLoggedPrefixBytes = 8;

// Code points up to U+00FF as UTF-8: the decoded query works byte by byte,
// each byte becoming the character with its code.
void append_latin1(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// The two bytes after a "%" read the way an unsigned-number parser reads
// hexadecimal text, which takes one leading plus sign: "+F" is 15.
std::optional<unsigned> parse_hex_pair(char first, char second) {
  if (first == '+') return hex_digit(second);
  const auto high = hex_digit(first);
  const auto low = hex_digit(second);
  if (!high || !low) return std::nullopt;
  return *high * 16 + *low;
}

std::optional<std::string> decode_query_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '+') {
      out += ' ';
      ++i;
    } else if (c == '%' && i + 2 < raw.size()) {
      const auto code = parse_hex_pair(raw[i + 1], raw[i + 2]);
      if (!code) return std::nullopt;
      append_latin1(out, *code);
      i += 3;
    } else {
      append_latin1(out, static_cast<unsigned char>(c));
      ++i;
    }
  }
  return out;
}

// Whether the character prints as itself in a debug dump of text. Decoded
// query values hold only U+0000..U+00FF; of those the controls, the no-break
// space and the soft hyphen are shown as escapes.
bool prints_as_itself(unsigned code) {
  if (code < 0x20) return false;
  if (code < 0x7F) return true;
  if (code <= 0xA0 || code == 0xAD) return false;
  return true;
}

void append_debug_char(std::string& out, unsigned code) {
  if (has_named_escape(code) || !prints_as_itself(code)) {
    append_debug_escape(out, code);
  } else {
    append_latin1(out, code);
  }
}

// Text in double quotes with quotes, backslashes and non-printing characters
// escaped, so that a hostile state cannot forge or break a log line.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const bool two_byte_latin1 = (lead == 0xC2 || lead == 0xC3) && i + 1 < text.size() &&
                                 (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80;
    if (lead < 0x80) {
      append_debug_char(out, lead);
      i += 1;
    } else if (two_byte_latin1) {
      append_debug_char(out,
                        ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu));
      i += 2;
    } else {
      // Beyond U+00FF (never produced by the query decoder): shown as it is.
      out += text[i];
      i += 1;
    }
  }
  out += '"';
  return out;
}

std::string logged_state(const std::optional<std::string>& state) {
  if (!state) return "None";
  return "Some(" + debug_quoted(utf8_prefix(*state, kLoggedPrefixBytes)) + ")";
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Unknown";
  }
}

std::string callback_answer(std::string_view request, AuthServerState& state) {
  // Held until the answer is built, so the check of the state and the
  // storing of the token are one step as the commands see it.
  auto fields = state.lock();
  auto token = query_param(request, "token");
  const auto received_state = query_param(request, "state");
  // The page chose the expected state; it is cut first, so escapes do not
  // count towards the prefix.
  const std::string expected =
      escape_log_controls(utf8_prefix(fields->expected_state, kLoggedPrefixBytes));
  log::info(kLogTarget,
            fmt::format("[lumivane:auth] callback: token_len={} state={} expected={}",
                        token ? token->size() : 0, logged_state(received_state), expected));

  if (!received_state || *received_state != fields->expected_state) {
    return http_json_response(400, kStateMismatchBody);
  }
  if (token && !token->empty()) {
    fields->token = std::move(*token);
    fields->done = true;
    return http_json_response(200, kOkBody);
  }
  return http_json_response(400, kMissingTokenBody);
}

}  // namespace

std::optional<std::string> query_param(std::string_view request, std::string_view name) {
  const auto first_space = request.find(' ');
  if (first_space == std::string_view::npos) return std::nullopt;
  const auto second_space = request.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) return std::nullopt;
  const auto target = request.substr(first_space + 1, second_space - first_space - 1);

  // Anywhere in the target, path included: the sign-in page builds the URL,
  // so the plain substring search is all the parsing it needs.
  const std::string key = std::string(name) + "=";
  const auto key_at = target.find(key);
  if (key_at == std::string_view::npos) return std::nullopt;
  const auto value_at = key_at + key.size();
  const auto value_end = target.find('&', value_at);
  const auto raw =
      target.substr(value_at, value_end == std::string_view::npos ? std::string_view::npos
                                                                  : value_end - value_at);
  return decode_query_value(raw);
}

std::string http_json_response(int status, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\n"
      "Content-Type: application/json\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Content-Length: {}\r\n"
      "Connection: close\r\n"
      "\r\n"
      "{}",
      status, reason_phrase(status), body.size(), body);
}

std::string answer_request(std::string_view request_bytes, AuthServerState& state) {
  const std::string request = utf8_lossy(request_bytes);
  if (!request.starts_with(kCallbackPrefix)) return std::string(kNoContent);
  return callback_answer(request, state);
}

}  // namespace lumivane::auth_server
