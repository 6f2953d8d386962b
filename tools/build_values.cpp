/*
 * Checks and normalises the two build-time text values. parse_version splits a version at its
 * first two dots and hands each part to version_number. normalise_dev_url takes an address apart
 * into scheme, authority and path, checks each piece and puts them back together. Both return
 * either the result or an error message that quotes the whole input, so a caller can fail the
 * build with that message as it stands.
 */
#include "build_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lumivane::tools {

namespace {

std::expected<std::uint64_t, std::string> version_number(std::string_view part,
                                                         std::string_view text) {
  const auto bad = [&] {
    return std::unexpected("\"" + std::string(text) + "\" is not a version MAJOR.MINOR.PATCH");
  };
  // Leading zeros are refused before parsing, since from_chars would accept them: "01" fails here,
  // while "0" alone passes.
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return bad();
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // A value too large for 64 bits fails through ec, and leftover characters fail through end, so
  // "3-rc1" or "3.4" as a patch is refused.
  if (ec != std::errc{} || end != part.data() + part.size()) return bad();
  return value;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Each char goes through unsigned char, since tolower is undefined for negative values other
  // than EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool host_char(unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '.'; }

}  // namespace

std::expected<VersionParts, std::string> parse_version(std::string_view text) {
  const auto first = text.find('.');
  // The patch part runs to the end of the text, so any extra dots end up inside it and are refused
  // there. For "1.20.3", first is 1 and second is 4, giving the parts "1", "20" and "3".
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) {
    return std::unexpected("\"" + std::string(text) + "\" is not a version MAJOR.MINOR.PATCH");
  }
  auto major = version_number(text.substr(0, first), text);
  auto minor = version_number(text.substr(first + 1, second - first - 1), text);
  auto patch = version_number(text.substr(second + 1), text);
  if (!major) return std::unexpected(major.error());
  if (!minor) return std::unexpected(minor.error());
  if (!patch) return std::unexpected(patch.error());
  return VersionParts{*major, *minor, *patch};
}

std::expected<std::string, std::string> normalise_dev_url(std::string_view text) {
  const auto bad = [&](std::string_view why) {
    return std::unexpected("the development server address \"" + std::string(text) + "\" " +
                           std::string(why));
  };
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return bad("has no scheme");
  const std::string scheme = lower(text.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return bad("is neither http nor https");

  std::string_view rest = text.substr(scheme_end + 3);
  const auto path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path =
      path_start == std::string_view::npos ? std::string_view{"/"} : rest.substr(path_start);
  if (authority.find('@') != std::string_view::npos) return bad("carries user information");
  if (path.find_first_of("?#") != std::string_view::npos) return bad("carries a query or fragment");
  if (std::any_of(path.begin(), path.end(),
                  [](unsigned char c) { return c <= 0x20 || c >= 0x7f; })) {
    return bad("has a path with blanks or non-ASCII characters");
  }

  std::string_view host = authority;
  std::string port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("has an unclosed IPv6 host");
    // The host keeps its brackets, and what follows them may only be a port.
    host = authority.substr(0, close + 1);
    const auto inner = host.substr(1, host.size() - 2);
    if (inner.empty() || !std::all_of(inner.begin(), inner.end(), [](unsigned char c) {
          return std::isxdigit(c) || c == ':' || c == '.';
        })) {
      return bad("has an invalid IPv6 host");
    }
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':') return bad("has text after its host");
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), host_char))
      return bad("has an invalid host");
    authority = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
  }
  if (!authority.empty()) {
    const std::string_view digits = authority.substr(1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || value == 0 ||
        value > 65535) {
      return bad("has an invalid port");
    }
    port = ":" + std::to_string(value);
  }
  return scheme + "://" + lower(host) + port + std::string(path);
}

}  // namespace lumivane::tools
