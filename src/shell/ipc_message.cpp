#include "shell/ipc_message.h"

#include <utility>

#include "shell/random_text.h"
#include "support/json_reader.h"
#include "support/text.h"

namespace lumivane::shell {
namespace {

std::unexpected<std::string> refused(std::string_view why) {
  return std::unexpected("invalid IPC message: " + std::string(why));
}

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f');
}

// A registered name, percent-escape or sub-delimiter: what may stand in a
// host that is not an IP literal. Spaces, controls and the rest make the
// URI malformed.
bool is_reg_name_char(char c) {
  static constexpr std::string_view kAllowed = "-._~%!$&'()*+,;=";
  return is_alpha(c) || is_digit(c) || kAllowed.find(c) != std::string_view::npos;
}

}  // namespace

std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text) {
  // The same strict reading as every other JSON from the page: a key given
  // twice is refused here, since the parsed value can no longer show it.
  auto parsed = json::parse_rejecting_duplicates(text);
  if (!parsed) return refused(parsed.error());
  if (!parsed->is_object()) return refused("not a JSON object");

  IpcMessage message;
  const auto cmd = parsed->find("cmd");
  if (cmd == parsed->end()) return refused("missing \"cmd\"");
  if (!cmd->is_string()) return refused("\"cmd\" is not a string");
  message.cmd = cmd->get<std::string>();

  // A message without a key is read with an empty one: it is then refused
  // as a call from outside the program's page, like any other wrong key.
  if (const auto key = parsed->find("key"); key != parsed->end()) {
    if (!key->is_string()) return refused("\"key\" is not a string");
    message.key = key->get<std::string>();
  }

  // Other members are ignored: the page side may add bookkeeping of its own.
  if (const auto args = parsed->find("args"); args != parsed->end()) {
    if (!args->is_object()) return refused("\"args\" is not an object");
    message.args = std::move(*args);
  }
  return message;
}

std::string origin_of(std::string_view uri) {
  // scheme ":" "//" authority; a URI without an authority (about:, data:,
  // blob:, a relative reference) has no origin we accept.
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(uri[0])) return {};
  const auto scheme = uri.substr(0, colon);
  for (const char c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  auto rest = uri.substr(colon + 1);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));

  // The user part is no part of the origin.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);

  std::string_view host;
  std::string_view port_part;  // ":" and the digits, or empty
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return {};
    host = authority.substr(0, close + 1);
    for (const char c : host.substr(1, host.size() - 2)) {
      if (!is_hex_digit(c) && c != ':' && c != '.') return {};
    }
    port_part = authority.substr(close + 1);
    if (!port_part.empty() && port_part[0] != ':') return {};
  } else {
    const auto port_colon = authority.find(':');
    host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port_part = authority.substr(port_colon);
    if (host.empty()) return {};
    for (const char c : host) {
      if (!is_reg_name_char(c)) return {};
    }
  }

  const std::string_view port = port_part.empty() ? port_part : port_part.substr(1);
  if (port.size() > 5) return {};
  unsigned port_number = 0;
  for (const char c : port) {
    if (!is_digit(c)) return {};
    port_number = port_number * 10 + static_cast<unsigned>(c - '0');
  }
  if (port_number > 65535) return {};

  std::string origin = ascii_lower(scheme) + "://" + ascii_lower(host);
  // "http://host:/" has an empty port, which is the same as none.
  if (!port.empty()) origin += ":" + std::string(port);
  return origin;
}

bool invoke_key_matches(std::string_view given, std::string_view expected) {
  // An unset run key must not let an empty message key through.
  if (expected.empty() || given.size() != expected.size()) return false;
  // Every byte is compared whatever the earlier ones were, so the time taken
  // does not tell a page how much of a guess was right.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

std::string make_invoke_key() { return random_hex(32, "the invoke key"); }

}  // namespace lumivane::shell
