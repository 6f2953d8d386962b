#include "shell/asset_protocol.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "shell/random_text.h"
#include "support/c_deleter.h"

namespace lumivane::shell {
namespace {

using DecoderPtr = CPtr<BrotliDecoderState, BrotliDecoderDestroyInstance>;

// The extension of the last path segment, without the dot; empty when the
// segment has none.
std::string_view extension_of(std::string_view path) {
  const auto segment_start = path.rfind('/');
  const auto segment =
      segment_start == std::string_view::npos ? path : path.substr(segment_start + 1);
  const auto dot = segment.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : segment.substr(dot + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

bool is_html(std::string_view path) {
  const auto extension = extension_of(path);
  return equals_ignoring_case(extension, "html") || equals_ignoring_case(extension, "htm");
}

// A nonce goes into a header and an attribute unquoted by us, so it may hold
// only characters of a CSP base64 value; anything else could end the source
// or the directive.
bool is_nonce_text(std::string_view nonce) {
  return !nonce.empty() && std::ranges::all_of(nonce, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '-' || c == '_' || c == '=';
  });
}

void replace_all(std::vector<std::uint8_t>& body, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::vector<std::uint8_t> out;
  out.reserve(body.size());
  auto rest = body.begin();
  while (true) {
    const auto hit =
        std::search(rest, body.end(), from.begin(), from.end(),
                    [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
    out.insert(out.end(), rest, hit);
    if (hit == body.end()) break;
    out.insert(out.end(), to.begin(), to.end());
    rest = hit + static_cast<std::ptrdiff_t>(from.size());
  }
  body = std::move(out);
}

// The policy sent with a page: the configured directives, with the nonce in
// script-src and style-src and the script hashes in script-src. A directive
// the configuration lacks is added with only those sources, so the nonce
// still admits the page's own inline style and script hashes.
std::string page_policy(const AssetTable& table, const AppConfig& config,
                        std::string_view served_path, std::string_view nonce) {
  const std::string nonce_source = "'nonce-" + std::string(nonce) + "'";
  const auto add_script_sources = [&](std::vector<std::string>& sources) {
    sources.push_back(nonce_source);
    sources.insert(sources.end(), table.global_script_hashes.begin(),
                   table.global_script_hashes.end());
    if (const auto page = table.inline_script_hashes.find(served_path);
        page != table.inline_script_hashes.end()) {
      sources.insert(sources.end(), page->second.begin(), page->second.end());
    }
  };

  std::vector<CspDirective> policy = config.csp;
  bool has_script_src = false;
  bool has_style_src = false;
  for (auto& directive : policy) {
    if (directive.name == "script-src") {
      has_script_src = true;
      add_script_sources(directive.sources);
    } else if (directive.name == "style-src") {
      has_style_src = true;
      // With a nonce present, browsers ignore 'unsafe-inline' here: only the
      // page's nonced inline style applies, which is what we want.
      directive.sources.push_back(nonce_source);
    }
  }
  if (!has_script_src) {
    CspDirective directive{"script-src", {}};
    add_script_sources(directive.sources);
    policy.push_back(std::move(directive));
  }
  if (!has_style_src) policy.push_back(CspDirective{"style-src", {nonce_source}});
  return csp_text(policy);
}

}  // namespace

const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view path) {
  // Literal keys only: the caller passes the request URI's path as it is.
  const std::string plain(path);
  for (const std::string& candidate : {plain, plain + ".html", plain + "/index.html"}) {
    if (const EmbeddedAsset* asset = table.find(candidate)) return asset;
  }
  return table.find("/index.html");
}

std::expected<std::vector<std::uint8_t>, std::string> brotli_decode(
    std::span<const std::uint8_t> stream) {
  DecoderPtr decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::unexpected(std::string("brotli: cannot create a decoder"));

  // The decoded size is not stored with the stream, so the buffer grows as
  // the decoder asks for room.
  std::vector<std::uint8_t> out(std::max<std::size_t>(stream.size() * 4, 4096));
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  while (true) {
    std::size_t available_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0)
          return std::unexpected(std::string("brotli: data after the end of the stream"));
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return std::unexpected(std::string("brotli: the stream is truncated"));
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::unexpected(std::string("brotli: ") +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

// Text types carry "; charset=utf-8" here, so the charset is decided in this
// one place (the web UI's build writes UTF-8) and the shell sends the value
// as it is.
std::string_view content_type_for(std::string_view path) {
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Entry, 12> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml; charset=utf-8"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
  }};
  const auto extension = extension_of(path);
  for (const Entry& entry : kTypes) {
    if (equals_ignoring_case(extension, entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

std::string make_nonce() { return random_hex(16, "a page nonce"); }

std::expected<ServedAsset, std::string> serve_asset(const AssetTable& table,
                                                    const AppConfig& config, std::string_view path,
                                                    std::string_view nonce) {
  const EmbeddedAsset* asset = resolve_asset(table, path);
  if (asset == nullptr) return std::unexpected("no asset answers " + std::string(path));

  auto body = brotli_decode(asset->brotli);
  if (!body)
    return std::unexpected("cannot decode " + std::string(asset->path) + ": " + body.error());

  ServedAsset served{std::move(*body), std::string(content_type_for(asset->path)), std::nullopt};
  if (is_html(asset->path)) {
    if (!is_nonce_text(nonce))
      return std::unexpected(std::string("the page nonce is not a base64 value"));
    replace_all(served.body, kNoncePlaceholder, nonce);
    served.content_security_policy = page_policy(table, config, asset->path, nonce);
  }
  return served;
}

}  // namespace lumivane::shell
