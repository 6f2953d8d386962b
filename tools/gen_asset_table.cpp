// gen_asset_table: turns the web UI's build (dist/) into asset_table_data.cpp,
// the definition of lumivane::shell::embedded_asset_table. Every file is
// stored brotli-compressed (quality 11, window 2^22) under its absolute path
// in the UI; beside the files go the script hashes the page's policy needs:
// that of each module script index.html loads, and those of each HTML file's
// inline scripts.
//
//   gen_asset_table --dist DIR --out FILE

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cpp_emit.h"
#include "json_fields.h"
#include "page_scripts.h"

namespace fs = std::filesystem;

namespace lumivane::tools {
namespace {

constexpr int kQuality = 11;
constexpr int kWindowBits = 22;

struct Asset {
  std::string path;  // "/index.html", "/assets/…"
  std::string bytes;
  std::vector<std::uint8_t> brotli;
};

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::uint8_t> compress(const Asset& asset) {
  std::size_t size = BrotliEncoderMaxCompressedSize(asset.bytes.size());
  if (size == 0) fail(asset.path + " is too large to compress");
  std::vector<std::uint8_t> out(size);
  const auto input = as_bytes(asset.bytes);
  if (!BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, input.size(), input.data(),
                             &size, out.data())) {
    fail("brotli could not compress " + asset.path);
  }
  out.resize(size);
  return out;
}

// The policy's source text for a script: "'sha256-" + base64(SHA-256) + "'".
std::string script_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr)) {
    fail("SHA-256 failed");
  }
  std::string base64(4 * ((digest_size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                      static_cast<int>(digest_size));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

std::vector<Asset> read_dist(const fs::path& dist) {
  std::error_code ec;
  if (!fs::is_directory(dist, ec))
    fail(dist.string() + " is not a directory: build the web UI first (npm run build in ui/)");
  std::vector<Asset> assets;
  for (auto it = fs::recursive_directory_iterator(dist, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string path = "/" + fs::relative(it->path(), dist).generic_string();
    auto bytes = read_file(it->path());
    if (!bytes) fail(bytes.error());
    assets.push_back({path, std::move(*bytes), {}});
  }
  if (ec) fail("cannot list " + dist.string() + ": " + ec.message());
  // The program looks paths up by binary search over this order.
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.path < b.path; });
  return assets;
}

const Asset* find(const std::vector<Asset>& assets, std::string_view path) {
  const auto it = std::lower_bound(assets.begin(), assets.end(), path,
                                   [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

// The table path of a script source named by a page at the root.
std::string source_path(std::string src) {
  src = src.substr(0, src.find_first_of("?#"));
  if (src.find("://") != std::string::npos || src.starts_with("//")) {
    fail("index.html loads its script from " + src + ", outside the build");
  }
  while (src.starts_with("./")) src.erase(0, 2);
  return src.starts_with("/") ? src : "/" + src;
}

struct Hashes {
  std::vector<std::string> global;
  std::map<std::string, std::vector<std::string>> inline_by_page;
};

Hashes page_hashes(const std::vector<Asset>& assets) {
  const Asset* index = find(assets, "/index.html");
  if (index == nullptr) fail("the web UI's build has no index.html");
  Hashes hashes;
  for (const auto& script : script_elements(index->bytes)) {
    const std::string* type = script.attribute("type");
    const std::string* src = script.attribute("src");
    if (type == nullptr || src == nullptr || *type != "module") continue;
    const std::string path = source_path(*src);
    const Asset* file = find(assets, path);
    if (file == nullptr)
      fail("index.html loads the script " + path + ", which the web UI's build does not hold");
    hashes.global.push_back(script_hash(file->bytes));
  }
  if (hashes.global.empty())
    fail("index.html loads no module script (<script type=\"module\" src=…>)");

  for (const auto& asset : assets) {
    if (!asset.path.ends_with(".html")) continue;
    auto& list = hashes.inline_by_page[asset.path];
    for (const auto& script : script_elements(asset.bytes)) {
      if (script.attribute("src") == nullptr) list.push_back(script_hash(script.text));
    }
  }
  return hashes;
}

std::string text_list(const std::vector<std::string>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i)
    out += (i ? ", " : "") + string_literal(values[i]);
  return out + "}";
}

std::string generate(const fs::path& dist) {
  auto assets = read_dist(dist);
  const Hashes hashes = page_hashes(assets);

  std::string out =
      "// Generated by gen_asset_table from the web UI's build: its files, brotli-compressed\n"
      "// (quality 11, window 2^22), and the script hashes of the page's security policy.\n"
      "// Do not edit; rebuild the web UI instead.\n\n"
      "#include <cstdint>\n#include <span>\n\n"
      "#include \"shell/app_context.h\"\n\n"
      "namespace lumivane::shell {\n\nnamespace {\n\n";
  std::size_t stored = 0;
  std::size_t served = 0;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    auto& asset = assets[i];
    asset.brotli = compress(asset);
    stored += asset.brotli.size();
    served += asset.bytes.size();
    // One byte more than the stream for the literal's closing NUL, which the
    // span below leaves out.
    out += "// " + asset.path + ": " + std::to_string(asset.bytes.size()) + " bytes, " +
           std::to_string(asset.brotli.size()) + " stored\n";
    out += "constexpr std::uint8_t kFile" + std::to_string(i) + "[" +
           std::to_string(asset.brotli.size() + 1) + "] =\n";
    out += string_literal_lines(asset.brotli, 64, "    ");
    out += "    ;\n\n";
  }
  out += "// " + std::to_string(assets.size()) + " files: " + std::to_string(stored) +
         " bytes stored, " + std::to_string(served) + " served.\n";
  out += "constexpr EmbeddedAsset kFiles[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out += "    {" + string_literal(assets[i].path) + ", std::span<const std::uint8_t>(kFile" +
           std::to_string(i) + ", " + std::to_string(assets[i].brotli.size()) + ")},\n";
  }
  out += "};\n\n}  // namespace\n\n";
  out += "AssetTable embedded_asset_table() {\n  AssetTable table;\n  table.files = kFiles;\n";
  out += "  table.global_script_hashes = " + text_list(hashes.global) + ";\n";
  out += "  table.inline_script_hashes = {\n";
  for (const auto& [page, list] : hashes.inline_by_page) {
    out += "      {" + string_literal(page) + ", " + text_list(list) + "},\n";
  }
  out += "  };\n  return table;\n}\n\n}  // namespace lumivane::shell\n";
  return out;
}

}  // namespace
}  // namespace lumivane::tools

int main(int argc, char** argv) {
  using namespace lumivane::tools;
  if (argc != 5 || std::string_view(argv[1]) != "--dist" || std::string_view(argv[3]) != "--out") {
    std::fputs("usage: gen_asset_table --dist DIR --out FILE\n", stderr);
    return 2;
  }
  try {
    const std::string source = generate(argv[2]);
    if (auto written = write_file(argv[4], source); !written) fail(written.error());
  } catch (const InputError& error) {
    std::fprintf(stderr, "gen_asset_table: %s\n", error.message.c_str());
    return 1;
  }
  return 0;
}
