#pragma once
// The two values of the configuration that are texts with a grammar of their
// own: the version (a semantic version) and the development server's address
// (an http or https URL). Both are checked when the program is built.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lumivane::tools {

struct VersionParts {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

// "MAJOR.MINOR.PATCH": decimal numbers without leading zeros. Pre-release and
// build suffixes are refused, since the record holds the three numbers only.
std::expected<VersionParts, std::string> parse_version(std::string_view text);

// An absolute http or https URL with a host, an optional port (1..65535) and
// an optional path; returned with scheme and host in lower case and "/" as
// the path when it has none. Query, fragment and user information are refused.
std::expected<std::string, std::string> normalise_dev_url(std::string_view text);

}  // namespace lumivane::tools
