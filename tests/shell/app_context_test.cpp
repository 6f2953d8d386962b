/*
 * Checks the application record built from the embedded asset table against the sources on disk:
 * the config file, the UI build folder and the window icon file. One lazily built record is shared
 * by every test. The helpers read and write files, decode base64, format SHA-256 policy sources
 * and decompress brotli streams, so expected values come from those sources rather than being
 * written into the tests. The generator tests run the asset-table generator as a child process on
 * temporary folders and check its exit status, its combined output and the source it writes. The
 * start-up thread tests build the record on a separate thread and check that an exception there
 * comes back as an error value.
 */
#include "shell/app_context.h"

#include <brotli/decode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/temp_dir.h"
#include "support/version.h"

namespace lumivane::shell {
namespace {

namespace fs = std::filesystem;

// A function-local static is built on the first call, with thread-safe initialisation, so every
// test shares one record and the build runs once per test binary.
const AppContext& record() {
  static const AppContext context = build_app_context(embedded_asset_table());
  return context;
}

// Reads in binary mode so line ends reach the comparisons untranslated; the whole stream buffer is
// copied into a string stream in one step.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  // Moving out of the string stream hands over its buffer instead of copying the file's bytes a
  // second time.
  return std::move(out).str();
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  // Creating the parent folders first lets a case name a nested path such as "assets/app.js" in an
  // empty temporary folder.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every four base64 characters decode to at most three bytes, so the buffer always fits the
// output; for example, 152 characters give a 114-byte buffer.
std::string base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // A marker string that no expected value equals, so bad input fails the comparison that follows
  // rather than the helper.
  if (n < 0) return "<invalid base64>";
  // EVP_DecodeBlock counts the padding as decoded zero bytes.
  const auto padding = static_cast<std::size_t>(
      std::count(text.end() - std::min<std::size_t>(2, text.size()), text.end(), '='));
  // Only the last two characters can be '=' padding. For example, "QQ==" decodes with n = 3 and
  // two '=' signs, which leaves one byte. The min keeps the count from starting before the text
  // when the text is shorter than two characters.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// Formats a policy hash source: the 32-byte digest encodes to 44 base64 characters, and the quotes
// plus the "sha256-" prefix bring the total to 53, the length the hash test checks.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string base64(44, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, 32);
  return "'sha256-" + base64 + "'";
}

// Decodes in one shot into a buffer of the given size; any result other than success, including
// output that does not fit, becomes a marker string that cannot equal real file content.
std::string brotli_decode_all(std::span<const std::uint8_t> stream, std::size_t expected_size) {
  std::string out(expected_size, '\0');
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(stream.size(), stream.data(), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return "<brotli stream does not decode>";
  // Shrinks the buffer to the decoded length, so a stream that decodes short compares unequal
  // instead of carrying trailing zero bytes.
  out.resize(size);
  return out;
}

// ---- configuration ---------------------------------------------------------
// The record holds what config/lumivane.conf.json says, so the checks below
// read the file itself; what they fix are the generator's own results (the
// shell's defaults, the version split and checked, the policy text).

using Json = nlohmann::ordered_json;

// Parsed once per run. The ordered_json type keeps keys in file order, so dump() comparisons
// against the record also check the order of keys.
const Json& config_file() {
  static const Json file = Json::parse(read_bytes(LUMIVANE_TEST_CONFIG_FILE));
  return file;
}

TEST(AppConfig, IdentityBuildSettingsAndBundleIconsAreTheFiles) {
  const AppConfig& config = record().config;
  const Json& file = config_file();
  EXPECT_EQ(config.product_name, file.at("productName").get<std::string>());
  EXPECT_EQ(config.version, file.at("version").get<std::string>());
  // Ties the configured version to the one compiled into the support header, so the two cannot
  // drift apart without a failure.
  EXPECT_EQ(config.version, kVersion);
  EXPECT_EQ(config.identifier, file.at("identifier").get<std::string>());
  EXPECT_EQ(config.frontend_dist, file.at("build").at("frontendDist").get<std::string>());
  // The file's address is already in the normal form the generator writes.
  EXPECT_EQ(config.dev_url, file.at("build").at("devUrl").get<std::string>());
  EXPECT_EQ(config.bundle_icons, file.at("bundle").at("icons").get<std::vector<std::string>>());
}

TEST(AppConfig, WindowsAreTheFilesWithTheShellDefaultsForWhatItLeavesOut) {
  const std::vector<WindowConfig>& windows = record().config.windows;
  const Json& listed = config_file().at("windows");
  // Asserting equal counts first keeps listed[i] in range in the loop below.
  ASSERT_EQ(windows.size(), listed.size());
  // The program's handlers look the main window up by this label.
  EXPECT_TRUE(std::any_of(windows.begin(), windows.end(),
                          [](const WindowConfig& w) { return w.label == "main"; }));

  // A default-constructed WindowConfig supplies the expected value for any key a window entry
  // leaves out; value() returns the file's value when the key is present.
  const WindowConfig defaults;
  // Member pointers let one loop check every numeric size and report the key's name on a mismatch.
  const std::pair<const char*, double WindowConfig::*> sizes[] = {
      {"width", &WindowConfig::width},
      {"height", &WindowConfig::height},
      {"minWidth", &WindowConfig::min_width},
      {"minHeight", &WindowConfig::min_height}};
  const std::pair<const char*, bool WindowConfig::*> flags[] = {
      {"center", &WindowConfig::center},           {"devtools", &WindowConfig::devtools},
      {"visible", &WindowConfig::visible},         {"focus", &WindowConfig::focus},
      {"resizable", &WindowConfig::resizable},     {"maximizable", &WindowConfig::maximizable},
      {"minimizable", &WindowConfig::minimizable}, {"closable", &WindowConfig::closable},
      {"decorations", &WindowConfig::decorations}};
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const WindowConfig& window = windows[i];
    const Json& entry = listed[i];
    EXPECT_EQ(window.label, entry.at("label").get<std::string>());
    EXPECT_EQ(window.url, entry.at("url").get<std::string>()) << window.label;
    EXPECT_EQ(window.title, entry.value("title", defaults.title)) << window.label;
    for (const auto& [key, field] : sizes) {
      // For example, an entry without "minWidth" must produce a window whose min_width equals
      // defaults.min_width.
      EXPECT_EQ(window.*field, entry.value(key, defaults.*field)) << window.label << "." << key;
    }
    for (const auto& [key, field] : flags) {
      EXPECT_EQ(window.*field, entry.value(key, defaults.*field)) << window.label << "." << key;
    }
  }
  // The shell's defaults: shown, focused, and every frame control present.
  EXPECT_TRUE(defaults.visible && defaults.focus && defaults.resizable && defaults.maximizable &&
              defaults.minimizable && defaults.closable && defaults.decorations);
}

// Rebuilds the expected policy text from the file: directives are joined by "; ", and each source
// is preceded by a single space.
TEST(AppConfig, SecurityPolicyIsTheFilesDirectivesInOrder) {
  const AppConfig& config = record().config;
  const Json& listed = config_file().at("security").at("csp");
  ASSERT_EQ(config.csp.size(), listed.size());
  std::string text;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::string name = listed[i].at("directive").get<std::string>();
    const auto sources = listed[i].at("sources").get<std::vector<std::string>>();
    EXPECT_EQ(config.csp[i].name, name);
    EXPECT_EQ(config.csp[i].sources, sources) << name;
    // The first directive gets no separator, so the text never starts with "; ".
    text += (i == 0 ? "" : "; ") + name;
    for (const std::string& source : sources) text += " " + source;
  }
  EXPECT_EQ(config.csp_text(), text);
}

TEST(AppConfig, CspTextJoinsDirectivesAndSources) {
  AppConfig config;
  EXPECT_EQ(config.csp_text(), "");
  config.csp = {{"default-src", {"'self'"}}};
  EXPECT_EQ(config.csp_text(), "default-src 'self'");
  // A directive without sources renders as its bare name, "sandbox", with no trailing space.
  config.csp.push_back({"sandbox", {}});
  config.csp.push_back({"img-src", {"a", "b"}});
  EXPECT_EQ(config.csp_text(), "default-src 'self'; sandbox; img-src a b");
}

TEST(AppConfig, ModuleSettingsAreTheFilesInOrder) {
  const Json& plugins = record().config.plugins;
  ASSERT_TRUE(plugins.is_object());
  // Comparing dumps checks values and key order together, since both sides keep insertion order.
  EXPECT_EQ(plugins.dump(), config_file().at("plugins").dump());

  const Json& updater = plugins.at("updater");
  ASSERT_TRUE(updater.at("endpoints").is_array());
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0].get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  // The endpoint keeps its placeholders literally; the test only fixes its scheme and its path
  // suffix.
  EXPECT_TRUE(endpoint.ends_with("/releases/updater/{{target}}/{{arch}}/{{current_version}}"))
      << endpoint;

  // A minisign public-key file: a comment line and the key line, 56
  // characters each, each ended by a line feed.
  const std::string pubkey = updater.at("pubkey").get<std::string>();
  // With 152 characters and no padding, the text decodes to 152 / 4 * 3 = 114 bytes: two lines of
  // 56 characters plus their two line feeds.
  ASSERT_EQ(pubkey.size(), 152u);
  const std::string file = base64_decode(pubkey);
  ASSERT_EQ(file.size(), 114u);
  EXPECT_EQ(file[56], '\n');
  EXPECT_EQ(file[113], '\n');
  const std::string comment = file.substr(0, 56);
  // The key line starts just after the first line feed, at offset 57.
  const std::string key = file.substr(57, 56);
  EXPECT_TRUE(comment.starts_with("untrusted comment: ")) << comment;
  EXPECT_EQ(comment.find('\n'), std::string::npos);
  // "Ed", the 8-byte key id, the 32-byte Ed25519 public key.
  const std::string key_bytes = base64_decode(key);
  // The 56 base64 characters of the key line decode to 42 bytes, which is 2 + 8 + 32.
  ASSERT_EQ(key_bytes.size(), 42u);
  EXPECT_EQ(key_bytes.substr(0, 2), "Ed");
}

TEST(AppConfig, PackageInformationIsTheFilesWithTheVersionSplit) {
  const PackageInfo& package = record().package;
  const Json& file = config_file();
  EXPECT_EQ(package.name, file.at("package").at("name").get<std::string>());
  EXPECT_EQ(package.description, file.at("package").at("description").get<std::string>());
  EXPECT_EQ(package.crate_name, file.at("package").at("packageName").get<std::string>());

  const std::string version = file.at("version").get<std::string>();
  unsigned long long major = 0, minor = 0, patch = 0;
  // sscanf must fill all three fields; a version such as "1.2" converts only two, and the assert
  // stops the test there.
  ASSERT_EQ(std::sscanf(version.c_str(), "%llu.%llu.%llu", &major, &minor, &patch), 3) << version;
  EXPECT_EQ(package.version.major, major);
  EXPECT_EQ(package.version.minor, minor);
  EXPECT_EQ(package.version.patch, patch);
}

TEST(AppConfig, DefaultWindowIconIsTheIconFilesPixels) {
  const WindowIcon& icon = record().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // A 32 by 32 icon at 4 bytes per pixel takes 4096 bytes, that is 128 bytes per row.
  ASSERT_EQ(icon.rgba.size(), 4096u);

  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(LUMIVANE_TEST_WINDOW_ICON, &error);
  ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Rows are compared one at a time because the pixbuf's rows start every rowstride bytes, which
  // can exceed 128, while the record's rows are packed.
  for (std::size_t row = 0; row < 32; ++row) {
    EXPECT_TRUE(std::equal(icon.rgba.begin() + static_cast<std::ptrdiff_t>(row * 128),
                           icon.rgba.begin() + static_cast<std::ptrdiff_t>(row * 128 + 128),
                           pixels + row * stride))
        << "row " << row;
  }
  g_object_unref(pixbuf);
}

// ---- embedded asset table --------------------------------------------------

TEST(EmbeddedAssets, HoldEveryFileOfTheBuildByteForByte) {
  const AssetTable table = embedded_asset_table();
  const fs::path dist = LUMIVANE_TEST_UI_DIST;
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // The table key is "/" plus the path relative to the build folder with forward slashes; for
    // example, dist/assets/app.js gives "/assets/app.js".
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    paths.push_back(path);
    const EmbeddedAsset* asset = table.find(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->path, path);
    const std::string expected = read_bytes(entry.path());
    // The buffer is one byte larger than the file. A stream that decodes longer than the file
    // therefore either overflows the buffer or compares unequal; it never matches by truncation.
    EXPECT_EQ(brotli_decode_all(asset->brotli, expected.size() + 1), expected) << path;
  }
  // Every build file was found above, so equal counts mean the table holds no extra entries.
  EXPECT_EQ(table.files.size(), paths.size());
  EXPECT_TRUE(std::is_sorted(
      table.files.begin(), table.files.end(),
      [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.path < b.path; }));
}

TEST(EmbeddedAssets, FindTakesExactPathsOnly) {
  const AssetTable table = embedded_asset_table();
  ASSERT_NE(table.find("/index.html"), nullptr);
  // The misses are: empty, bare root, no leading slash, near names, a trailing space, a case
  // change, a key past the last one and a control character. find() matches exact keys only.
  for (std::string_view miss :
       {"", "/", "index.html", "/index.htm", "/index.html ", "/INDEX.HTML", "/zzz", "/\x7f"}) {
    EXPECT_EQ(table.find(miss), nullptr) << miss;
  }
  AssetTable empty;
  // A default-constructed table has no files, and the lookup returns null rather than failing.
  EXPECT_EQ(empty.find("/index.html"), nullptr);
}

TEST(EmbeddedAssets, ScriptHashIsThatOfThePageScript) {
  const AssetTable table = embedded_asset_table();
  const fs::path dist = LUMIVANE_TEST_UI_DIST;
  // Comments are stripped first so a commented-out script tag cannot be taken for the page's
  // script, the same rule the generator tests below expect.
  const std::string index =
      std::regex_replace(read_bytes(dist / "index.html"), std::regex(R"(<!--[\s\S]*?-->)"), "");
  std::smatch match;
  // The capture leaves out a leading slash and stops at any query or fragment, giving a path
  // relative to the build folder.
  const std::regex module_script(R"re(<script\b[^>]*\btype="module"[^>]*\bsrc="/?([^"?#]+)")re");
  ASSERT_TRUE(std::regex_search(index, match, module_script));
  const std::string script = read_bytes(dist / match[1].str());
  ASSERT_FALSE(script.empty());

  ASSERT_EQ(table.global_script_hashes.size(), 1u);
  EXPECT_EQ(table.global_script_hashes.front().size(), 53u);
  EXPECT_EQ(table.global_script_hashes.front(), sha256_source(script));
  ASSERT_EQ(table.inline_script_hashes.size(), 1u);
  const auto page = table.inline_script_hashes.find("/index.html");
  ASSERT_NE(page, table.inline_script_hashes.end());
  // The page has an entry in the map even though its list of inline hashes is empty.
  EXPECT_TRUE(page->second.empty());
}

// ---- the generator on folders of the test's own ----------------------------

struct GeneratorRun {
  // Stays -1 when popen fails or when the child does not exit normally.
  int status = -1;
  std::string output;  // standard output and error
};

GeneratorRun run_asset_generator(const fs::path& dist, const fs::path& out) {
  const std::string command = std::string("'") + LUMIVANE_TEST_GEN_ASSET_TABLE + "' --dist '" +
                              dist.string() + "' --out '" + out.string() + "' 2>&1";
  GeneratorRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  const int status = ::pclose(pipe);
  // WEXITSTATUS is read only after WIFEXITED confirms a normal exit; a child ended by a signal
  // gives -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(AssetGenerator, RefusesABuildWithoutItsPageOrScript) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string message;
  };
  const std::string page_head = "<!doctype html><html><head>";
  // Each case gets a fresh temporary folder. The generator must exit with status 1, name the
  // problem in its output and leave no output file behind.
  for (const Case& c : std::initializer_list<Case>{
           {"no index.html", {{"assets/app.js", "x"}}, "no index.html"},
           {"no module script",
            {{"index.html", page_head + "<script src=\"/assets/app.js\"></script>"},
             {"assets/app.js", "x"}},
            "loads no module script"},
           {"module script only in a comment",
            {{"index.html",
              page_head + "<!-- <script type=\"module\" src=\"/assets/app.js\"></script> -->"},
             {"assets/app.js", "x"}},
            "loads no module script"},
           {"script missing",
            {{"index.html",
              page_head + "<script type=\"module\" src=\"/assets/gone.js\"></script>"}},
            "/assets/gone.js"},
           {"script outside the build",
            {{"index.html",
              page_head +
                  "<script type=\"module\" src=\"https://cdn.example.com/a.js\"></script>"}},
            "outside the build"}}) {
    test::TempDir dir;
    for (const auto& [name, content] : c.files) write_bytes(dir / "dist" / name, content);
    const GeneratorRun run = run_asset_generator(dir / "dist", dir / "out.cpp");
    EXPECT_EQ(run.status, 1) << c.what << ": " << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
    EXPECT_FALSE(fs::exists(dir / "out.cpp")) << c.what;
  }
}

TEST(AssetGenerator, HashesThePageScriptAndEachInlineScript) {
  test::TempDir dir;
  const std::string script = "export const answer = 42;\n";
  const std::string inline_script = "window.ready = true;";
  // The tag uses an uppercase name, an unquoted type, single quotes, a "./" prefix and a "?v=1"
  // query, and the generator must still resolve it to assets/index-A1.js.
  write_bytes(dir / "dist/index.html",
              "<!doctype html><html><head>\n"
              "<SCRIPT type=module crossorigin src='./assets/index-A1.js?v=1'></SCRIPT>\n"
              "<script>" +
                  inline_script + "</script></head><body></body></html>\n");
  write_bytes(dir / "dist/assets/index-A1.js", script);
  write_bytes(dir / "dist/about.html", "<p>no scripts</p>");
  // An empty file whose name contains a space checks that empty content and such paths still get
  // an entry.
  write_bytes(dir / "dist/a b.txt", "");

  const GeneratorRun run = run_asset_generator(dir / "dist", dir / "out.cpp");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string source = read_bytes(dir / "out.cpp");
  EXPECT_NE(source.find("table.global_script_hashes = {\"" + sha256_source(script) + "\"};"),
            std::string::npos)
      << source;
  EXPECT_NE(source.find("{\"/index.html\", {\"" + sha256_source(inline_script) + "\"}}"),
            std::string::npos);
  // A page without inline scripts still gets an entry, with an empty list.
  EXPECT_NE(source.find("{\"/about.html\", {}}"), std::string::npos);
  // Files stand in path order, an empty one included.
  const auto order = [&](std::string_view path) {
    return source.find("{\"" + std::string(path) + "\", std::span");
  };
  ASSERT_NE(order("/a b.txt"), std::string::npos);
  // The space (0x20) sorts before 'b', so "/a b.txt" comes before "/about.html"; 'b' before 's'
  // then puts "/about.html" before "/assets/...".
  EXPECT_LT(order("/a b.txt"), order("/about.html"));
  EXPECT_LT(order("/about.html"), order("/assets/index-A1.js"));
  EXPECT_LT(order("/assets/index-A1.js"), order("/index.html"));
}

// ---- the start-up thread -----------------------------------------------------

TEST(StartupThread, BuildsTheRecordAroundTheTable) {
  const AssetTable table = embedded_asset_table();
  auto built = build_app_context_on_startup_thread(table);
  ASSERT_TRUE(built.has_value());
  // Equal data pointers show that the record refers to the table's own file array and does not
  // hold a copy.
  EXPECT_EQ(built->assets.files.data(), table.files.data());
  EXPECT_EQ(built->assets.global_script_hashes, table.global_script_hashes);
  EXPECT_EQ(built->config.windows.size(), config_file().at("windows").size());
  EXPECT_EQ(built->permissions.allowed.size(), 115u);
}

TEST(StartupThread, RunsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto ran = run_on_startup_thread(kStartupThreadStackBytes, [&] {
    other_thread = pthread_equal(pthread_self(), caller) == 0;
    pthread_attr_t attr;
    // If the attributes cannot be read, stack stays 0 and the size check below fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
  });
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(other_thread);
  // 8 MiB is 8 * 1024 * 1024 = 8,388,608 bytes.
  EXPECT_EQ(kStartupThreadStackBytes, 8u * 1024 * 1024);
  // The check is "at least" because the thread may receive a larger stack than it asked for.
  EXPECT_GE(stack, kStartupThreadStackBytes);
}

TEST(StartupThread, AFailureOnTheThreadIsReportedNotThrown) {
  auto ran =
      run_on_startup_thread(kStartupThreadStackBytes, [] { throw std::runtime_error("boom"); });
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), StartupThreadError::build_failed);
}

}  // namespace
}  // namespace lumivane::shell
