#pragma once
// How the program's URL scheme answers a request from the embedded table:
// path lookup, per-request brotli decoding, content type, and for HTML a fresh
// nonce put in place of the page's placeholder with the matching policy.
//
// Threading: pure functions; the shell calls them on the main thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.h"

namespace lumivane::shell {

// The placeholder the page carries in its inline style's nonce attribute.
inline constexpr std::string_view kNoncePlaceholder = "__LUMIVANE_NONCE__";

// The table entry that answers `path`: P, then P + ".html", then
// P + "/index.html", then "/index.html". nullptr only when the table has no
// "/index.html" either.
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view path);

// Decodes one brotli stream whole into a new buffer.
std::expected<std::vector<std::uint8_t>, std::string> brotli_decode(
    std::span<const std::uint8_t> stream);

// Content type by the path's extension ("text/html", "text/javascript", …,
// "application/octet-stream" for anything unknown).
std::string_view content_type_for(std::string_view path);

// A fresh nonce from the system's strong random source, as URL-safe text.
std::string make_nonce();

struct ServedAsset {
  std::vector<std::uint8_t> body;
  std::string content_type;
  // For HTML only: the Content-Security-Policy header value.
  std::optional<std::string> content_security_policy;
};

// Answers a request for `path`. For an HTML file: every placeholder in the
// body is replaced by `nonce`, and the policy is `config`'s with 'nonce-…'
// added to script-src and style-src and the table's script hashes (global,
// then the page's inline ones) added to script-src.
std::expected<ServedAsset, std::string> serve_asset(const AssetTable& table,
                                                    const AppConfig& config, std::string_view path,
                                                    std::string_view nonce);

}  // namespace lumivane::shell
