/*
 * Tests the asset protocol: mapping a request path to a stored file with its fallbacks, brotli
 * decoding, content types chosen by extension, nonce generation, and serve_asset. serve_asset
 * decodes a file and, for pages only, puts a nonce into every placeholder and into the security
 * policy. The Assets fixture compresses the given contents with the real brotli encoder and owns
 * all the storage its AssetTable points into, so the table stays valid for the fixture's lifetime.
 * store_raw swaps in undecodable streams to exercise the error paths.
 */
#include "shell/asset_protocol.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivane::shell {

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& input) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  // When the size bound comes back as 0, a 16-byte buffer is used instead.
  std::vector<std::uint8_t> out(size == 0 ? 16 : size);
  size = out.size();
  const bool ok =
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            input.size(), input.data(), &size, out.data()) == BROTLI_TRUE;
  EXPECT_TRUE(ok);
  // On failure the stream is left empty, so a test sees a decode error instead of stale bytes.
  out.resize(ok ? size : 0);
  return out;
}

// A small asset table whose streams live as long as the fixture; files are
// kept sorted by path, as the generated table is.
class Assets {
 public:
  Assets(std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
    std::vector<std::pair<std::string_view, std::string_view>> sorted(files);
    // Pairs sort by path first, so the table's entries come out in path order.
    std::ranges::sort(sorted);
    for (const auto& [path, content] : sorted) {
      paths_.emplace_back(path);
      streams_.push_back(compress(bytes_of(content)));
    }
    // Entries are built only after paths_ has stopped growing; growing it could move short
    // strings' characters and leave the stored paths dangling.
    for (std::size_t i = 0; i < paths_.size(); ++i) entries_.push_back({paths_[i], streams_[i]});
    table.files = entries_;
  }
  // The table points into the fixture's own storage.
  Assets(const Assets&) = delete;
  Assets& operator=(const Assets&) = delete;

  // Replaces a file's stored stream with raw bytes (for decoding failures).
  void store_raw(std::string_view path, std::vector<std::uint8_t> stream) {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      if (paths_[i] == path) {
        streams_[i] = std::move(stream);
        // The entry is re-pointed because its old stream referred to the buffer that was just
        // replaced.
        entries_[i].brotli = streams_[i];
      }
    }
  }

  AssetTable table;

 private:
  std::vector<std::string> paths_;
  std::vector<std::vector<std::uint8_t>> streams_;
  std::vector<EmbeddedAsset> entries_;
};

// ---- lookup ----------------------------------------------------------------

TEST(ResolveAsset, TriesThePathItsTwoFormsThenThePage) {
  Assets assets({{"/a", ""},
                 {"/a.html", ""},
                 {"/a/index.html", ""},
                 {"/b.html", ""},
                 {"/b/index.html", ""},
                 {"/c/index.html", ""},
                 {"/assets/app.js", ""},
                 {"/index.html", ""}});
  // Each pair is a request and the path expected to be served: first the exact key, then with
  // ".html", then with "/index.html", then the page.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"/a", "/a"},       // exact hit wins over both forms
      {"/b", "/b.html"},  // ".html" before "/index.html"
      {"/c", "/c/index.html"},
      {"/b.html", "/b.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/", "/index.html"},  // "/", "/.html", "//index.html" all missing
      {"/settings", "/index.html"},
      {"/index", "/index.html"},
      // Literal keys: no case folding, slash merging or percent-decoding.
      {"/A", "/index.html"},
      {"/a/", "/index.html"},
      {"//a", "/index.html"},
      {"/%61", "/index.html"},
      {"", "/index.html"},
  };
  for (const auto& [request, served] : cases) {
    const EmbeddedAsset* asset = resolve_asset(assets.table, request);
    ASSERT_NE(asset, nullptr) << request;
    EXPECT_EQ(asset->path, served) << request;
  }
}

TEST(ResolveAsset, RootTriesItsOwnFormsBeforeThePage) {
  // Even the root tries "/.html" before falling back to "/index.html".
  Assets assets({{"/.html", ""}, {"/index.html", ""}});
  const EmbeddedAsset* asset = resolve_asset(assets.table, "/");
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->path, "/.html");
}

TEST(ResolveAsset, NothingWithoutAPage) {
  Assets assets({{"/a.js", ""}});
  // With no "/index.html" there is nothing to fall back to, so a miss gives null while an exact
  // hit still resolves.
  EXPECT_EQ(resolve_asset(assets.table, "/b"), nullptr);
  EXPECT_NE(resolve_asset(assets.table, "/a.js"), nullptr);
}

// ---- decoding --------------------------------------------------------------

TEST(BrotliDecode, RoundTripsWhatTheEncoderWrote) {
  std::vector<std::uint8_t> mixed(64'000);
  std::uint32_t state = 12345;
  for (auto& byte : mixed) {
    // A linear congruential step; taking the top byte of each state gives bytes that compress
    // poorly, so that input exercises a large stream.
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {},
      bytes_of("<!doctype html><title>x</title>"),
      // Compresses far below a quarter of its size, so the output buffer
      // must grow several times.
      std::vector<std::uint8_t>(1'000'000, 'a'),
      mixed,
  };
  for (const auto& input : inputs) {
    const auto decoded = brotli_decode(compress(input));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, input) << "input of " << input.size() << " bytes";
  }
}

TEST(BrotliDecode, CorruptStreamsAreErrors) {
  const auto good = compress(bytes_of(std::string(10'000, 'x') + "tail of the file"));
  ASSERT_GT(good.size(), 4u);
  auto trailing = good;
  // One extra byte after a complete stream must also be rejected, not ignored.
  trailing.push_back(0);
  const std::vector<std::pair<std::string_view, std::vector<std::uint8_t>>> cases = {
      {"empty", {}},
      {"truncated", {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)}},
      {"garbage", bytes_of("this is not a brotli stream at all")},
      {"all ones", std::vector<std::uint8_t>(64, 0xFF)},
      {"data after the end", trailing},
  };
  for (const auto& [name, stream] : cases) {
    const auto decoded = brotli_decode(stream);
    ASSERT_FALSE(decoded.has_value()) << name;
    EXPECT_TRUE(decoded.error().starts_with("brotli: ")) << name << ": " << decoded.error();
  }
}

// ---- content types ---------------------------------------------------------

TEST(ContentType, FollowsTheExtension) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-DqKgiuGL.js", "text/javascript; charset=utf-8"},
      {"/worker.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index-ZCvYj6ap.css", "text/css; charset=utf-8"},
      {"/assets/favicon.svg", "image/svg+xml; charset=utf-8"},
      {"/assets/favicon-32.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/manifest.json", "application/json; charset=utf-8"},
      {"/fonts/inter.woff2", "font/woff2"},
      {"/robots.txt", "text/plain; charset=utf-8"},
      {"/engine.wasm", "application/wasm"},
      {"/LOGO.PNG", "image/png"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.html/file", "application/octet-stream"},  // the dot is in a directory
      {"/trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Nonce, IsFreshHexOfSixteenBytes) {
  const std::string first = make_nonce();
  const std::string second = make_nonce();
  // Sixteen bytes give 32 hex digits.
  EXPECT_EQ(first.size(), 32u);
  EXPECT_TRUE(std::ranges::all_of(
      first, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }));
  EXPECT_NE(first, second);
}

// ---- serving ---------------------------------------------------------------

constexpr std::string_view kPage =
    "<!doctype html><head><style nonce=\"__LUMIVANE_NONCE__\">html{}</style>"
    "<script nonce=\"__LUMIVANE_NONCE__\"></script></head>"
    "<body data-n=\"__LUMIVANE_NONCE____LUMIVANE_NONCE__\"></body>";
// The script holds the placeholder too, to show that non-page files are served as stored.
constexpr std::string_view kScript = "const p = \"__LUMIVANE_NONCE__\";\n";

class ServeAsset : public ::testing::Test {
 protected:
  // The page repeats the placeholder, twice back to back, so every occurrence must be replaced,
  // not just the first.
  ServeAsset()
      : assets_({{"/index.html", kPage},
                 {"/about.html", "<p nonce=\"__LUMIVANE_NONCE__\"></p>"},
                 {"/assets/app.js", kScript}}) {
    assets_.table.global_script_hashes = {"'sha256-GLOBAL='"};
    assets_.table.inline_script_hashes["/index.html"] = {"'sha256-PAGE1='", "'sha256-PAGE2='"};
    config_.csp = {{"default-src", {"'self'"}},
                   {"script-src", {"'self'", "https://cdn.example.net"}},
                   {"style-src", {"'self'", "'unsafe-inline'"}},
                   {"img-src", {"'self'", "data:"}}};
  }

  Assets assets_;
  AppConfig config_;
};

TEST_F(ServeAsset, PagePutsTheNonceInEveryPlaceholderAndInThePolicy) {
  // "/" resolves to "/index.html", so the page's inline hashes join the global one.
  const auto served = serve_asset(assets_.table, config_, "/", "n0nce");
  ASSERT_TRUE(served.has_value()) << served.error();
  EXPECT_EQ(text_of(served->body),
            "<!doctype html><head><style nonce=\"n0nce\">html{}</style>"
            "<script nonce=\"n0nce\"></script></head>"
            "<body data-n=\"n0ncen0nce\"></body>");
  EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
  // script-src gets the nonce, then the global hashes, then the page's inline hashes; style-src
  // gets only the nonce; the other directives pass through unchanged.
  EXPECT_EQ(
      served->content_security_policy,
      "default-src 'self'; "
      "script-src 'self' https://cdn.example.net 'nonce-n0nce' 'sha256-GLOBAL=' 'sha256-PAGE1=' "
      "'sha256-PAGE2='; "
      "style-src 'self' 'unsafe-inline' 'nonce-n0nce'; "
      "img-src 'self' data:");
}

TEST_F(ServeAsset, InlineHashesAreThoseOfTheServedPage) {
  // "/about" is served "/about.html", which has no inline scripts.
  const auto served = serve_asset(assets_.table, config_, "/about", "abc");
  ASSERT_TRUE(served.has_value()) << served.error();
  EXPECT_EQ(text_of(served->body), "<p nonce=\"abc\"></p>");
  // Only the global hash appears, because the served page has no inline hashes.
  EXPECT_EQ(
      served->content_security_policy,
      "default-src 'self'; script-src 'self' https://cdn.example.net 'nonce-abc' 'sha256-GLOBAL='; "
      "style-src 'self' 'unsafe-inline' 'nonce-abc'; img-src 'self' data:");
}

TEST_F(ServeAsset, EachResponseCarriesItsOwnNonce) {
  const std::string first_nonce = make_nonce();
  const std::string second_nonce = make_nonce();
  const auto first = serve_asset(assets_.table, config_, "/index.html", first_nonce);
  const auto second = serve_asset(assets_.table, config_, "/index.html", second_nonce);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->body, second->body);
  EXPECT_NE(first->content_security_policy, second->content_security_policy);
  for (const auto* served : {&*first, &*second}) {
    // No placeholder survives in either body.
    EXPECT_EQ(text_of(served->body).find(kNoncePlaceholder), std::string::npos);
  }
  EXPECT_NE(text_of(first->body).find(first_nonce), std::string::npos);
  EXPECT_NE(second->content_security_policy->find("'nonce-" + second_nonce + "'"),
            std::string::npos);
}

TEST_F(ServeAsset, PolicyWithoutScriptOrStyleDirectiveGetsThem) {
  config_.csp = {{"default-src", {"'self'"}}};
  const auto served = serve_asset(assets_.table, config_, "/index.html", "xyz");
  ASSERT_TRUE(served.has_value()) << served.error();
  // Missing script-src and style-src directives are appended after the configured ones, holding
  // only what serve_asset adds.
  EXPECT_EQ(served->content_security_policy,
            "default-src 'self'; script-src 'nonce-xyz' 'sha256-GLOBAL=' 'sha256-PAGE1=' "
            "'sha256-PAGE2='; "
            "style-src 'nonce-xyz'");
}

TEST_F(ServeAsset, OtherFilesAreServedAsStoredWithoutPolicy) {
  const auto served = serve_asset(assets_.table, config_, "/assets/app.js", "n0nce");
  ASSERT_TRUE(served.has_value()) << served.error();
  EXPECT_EQ(text_of(served->body), kScript);  // the placeholder text stays as it is
  EXPECT_EQ(served->content_type, "text/javascript; charset=utf-8");
  // Only pages get a policy; other files carry none.
  EXPECT_EQ(served->content_security_policy, std::nullopt);
}

TEST_F(ServeAsset, Refusals) {
  // A nonce that could end its source or directive is refused.
  for (const std::string_view nonce : {"", "a b", "a'", "x; script-src *"}) {
    // An empty nonce, or one containing a space, a quote or a semicolon, is refused.
    const auto served = serve_asset(assets_.table, config_, "/", nonce);
    EXPECT_FALSE(served.has_value()) << nonce;
  }
  assets_.store_raw("/assets/app.js", bytes_of("not brotli"));
  const auto corrupt = serve_asset(assets_.table, config_, "/assets/app.js", "n");
  ASSERT_FALSE(corrupt.has_value());
  // The decode error keeps the brotli prefix after naming the file.
  EXPECT_TRUE(corrupt.error().starts_with("cannot decode /assets/app.js: brotli: "))
      << corrupt.error();

  Assets no_page({{"/a.js", ""}});
  // The root falls back to a page that does not exist, so serving fails.
  EXPECT_FALSE(serve_asset(no_page.table, config_, "/", "n").has_value());
}

}  // namespace
}  // namespace lumivane::shell
