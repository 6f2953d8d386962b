// The decisions of the program's modules, checked without a running shell:
// which addresses may be opened, which argument is a deep link, what an exit
// call and a notification call carry, the update settings of the real
// configuration, and where the log file goes.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "fixtures/test_locale.h"
#include "shell/modules/core_modules.h"
#include "shell/modules/program_modules.h"
#include "support/log.h"

namespace lumivane::shell {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Reads the whole file as raw bytes; binary mode keeps line ends exactly as stored, so a parser
// sees the file unchanged.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The configuration's module settings as the program carries them.
AppConfig shipped_config() {
  AppConfig config;
  // `at` throws when a key is absent, so a configuration without `productName` or `plugins` fails
  // the test with an exception instead of quietly giving an empty setting.
  const Json file = Json::parse(read_file(LUMIVANE_TEST_CONFIG_FILE));
  config.product_name = file.at("productName").get<std::string>();
  config.plugins = file.at("plugins");
  return config;
}

// Builds a configuration around any plugins section, malformed ones included, with a fixed product
// name, so each test can feed exactly the shape it checks.
AppConfig config_with_plugins(Json plugins) {
  AppConfig config;
  config.product_name = "LumiVane";
  config.plugins = std::move(plugins);
  return config;
}

// ---- URL opening -----------------------------------------------------------

TEST(ShellOpenRule, AllowsWebMailAndPhoneAddressesOnly) {
  // Each address is paired with whether `address_allowed` accepts it; only acceptance is checked
  // here, and the refusal message is checked below.
  const struct {
    std::string_view address;
    bool allowed;
  } cases[] = {
      {"https://accounts.lumivane.example/auth/desktop?state=x&port=1", true},
      {"http://xy", true},
      {"http://x", false},  // the rule wants one more character after the word
      {"mailto:a@b", true},
      {"tel:123", true},
      {"tel:1", false},
      {"https://", false},
      {"https://-host", false},         // no word character after the scheme
      {"HTTPS://example.com", false},   // the rule is case-sensitive
      {" https://example.com", false},  // anchored at the start
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"lumivane://x", false},
      {"ftp://example.com", false},
      {"", false},
  };
  // SCOPED_TRACE prints the failing address, since one EXPECT serves every row.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address));
    EXPECT_EQ(address_allowed(c.address).has_value(), c.allowed);
  }
}

// A refusal carries both the refused address and the rule's pattern, so whoever reads the error
// can see why it was refused.
TEST(ShellOpenRule, RefusalNamesTheAddressAndTheRule) {
  const auto refused = address_allowed("file:///etc/passwd");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), HasSubstr("file:///etc/passwd"));
  // The pattern explains the table above: every scheme must be followed by `\w+` and then `.+`, so
  // at least two characters must follow the prefix. For example, "tel:123" passes but "tel:1" has
  // only one character and is refused. "file:" and "javascript:" match no branch at all.
  EXPECT_THAT(refused.error(), HasSubstr(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)"));
}

// ---- deep links ------------------------------------------------------------

TEST(DeepLink, SchemesComeFromTheConfiguration) {
  // The shipped configuration declares exactly one scheme, and an empty plugins object declares
  // none.
  EXPECT_EQ(deep_link_schemes(shipped_config()), std::vector<std::string>{"lumivane"});
  EXPECT_TRUE(deep_link_schemes(config_with_plugins(Json::object())).empty());
  // A malformed entry gives no scheme rather than a failure.
  EXPECT_TRUE(deep_link_schemes(config_with_plugins(
                                    Json{{"deep-link", {{"desktop", {{"schemes", "lumivane"}}}}}}))
                  .empty());
}

// Only arguments after the program's path are searched, and the first one whose scheme is
// configured wins.
TEST(DeepLink, PicksTheFirstLinkOfAConfiguredSchemeFromTheArguments) {
  const AppConfig config = shipped_config();
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> link;
  } cases[] = {
      {{}, std::nullopt},
      {{"/usr/bin/lumivane"}, std::nullopt},
      {{"/usr/bin/lumivane", "lumivane://auth?code=1"}, "lumivane://auth?code=1"},
      {{"/usr/bin/lumivane", "--verbose", "LumiVane:open"}, "LumiVane:open"},
      {{"/usr/bin/lumivane", "lumivane:a", "lumivane:b"}, "lumivane:a"},
      {{"/usr/bin/lumivane", "https://lumivane.example"}, std::nullopt},
      {{"/usr/bin/lumivane", "lumivanex://y"}, std::nullopt},
      {{"/usr/bin/lumivane", "lumivane"}, std::nullopt},
      {{"lumivane://argv0"}, std::nullopt},  // the program's own path is never a link
  };
  // PrintToString shows the whole argument list of the failing case.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(deep_link_from_args(c.args, config), c.link);
  }
  // With no scheme configured, not even an argument that looks like a deep link is picked.
  const std::vector<std::string> args = {"lumivane", "lumivane://x"};
  EXPECT_EQ(deep_link_from_args(args, config_with_plugins(Json::object())), std::nullopt);
}

// ---- process control -------------------------------------------------------

TEST(ProcessExit, CodeIsAnOptional32BitInteger) {
  // The command name is passed in only so that refusal messages can name it.
  constexpr std::string_view kCommand = "plugin:process|exit";
  // A missing `code` means 0. Otherwise it must be a JSON integer that fits in 32 bits: 2147483647
  // passes, but 2147483648 is refused. Floats, strings, null and a byte payload are refused as
  // well.
  const struct {
    commands::CallArguments args;
    std::optional<int> code;  // none: refused
  } cases[] = {
      {Json::object(), 0},
      {Json{{"code", 3}}, 3},
      {Json{{"code", -1}}, -1},
      {Json{{"code", 2147483647}}, 2147483647},
      {Json{{"code", 2147483648LL}}, std::nullopt},
      {Json{{"code", 1.5}}, std::nullopt},
      {Json{{"code", "1"}}, std::nullopt},
      {Json{{"code", nullptr}}, std::nullopt},
      {commands::BytePayload{1, 2}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A byte payload has no JSON text to dump, so the trace shows "bytes" instead.
    SCOPED_TRACE(std::holds_alternative<Json>(c.args) ? std::get<Json>(c.args).dump() : "bytes");
    const auto code = read_exit_code(c.args, kCommand);
    if (c.code) {
      EXPECT_EQ(code, *c.code);
    } else {
      // The error must name both the argument and the command, so the message can be traced to its
      // call.
      ASSERT_FALSE(code.has_value());
      EXPECT_THAT(code.error(), HasSubstr("invalid args `code` for command `plugin:process|exit`"));
    }
  }
}

// ---- updates ---------------------------------------------------------------

std::string base64_decoded(const std::string& text) {
  // GLib allocates the decoded buffer and writes its length into `length`. The bytes are copied
  // into a string, and the buffer is freed with g_free, which must pair with GLib's allocation.
  gsize length = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &length);
  std::string decoded(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return decoded;
}

// Reads the real configuration, so this fails when the shipped updater settings change shape.
TEST(UpdaterSettings, ShippedConfigurationCarriesEndpointAndMinisignKey) {
  const auto settings = read_updater_settings(shipped_config());
  ASSERT_TRUE(settings.has_value()) << settings.error();
  ASSERT_EQ(settings->endpoints.size(), 1U);
  // The braces are escaped because `{{target}}`, `{{arch}}` and `{{current_version}}` must appear
  // literally as placeholders in the endpoint.
  EXPECT_THAT(settings->endpoints[0],
              MatchesRegex("https://[^/]+/releases/updater/\\{\\{target\\}\\}/\\{\\{arch\\}\\}/"
                           "\\{\\{current_version\\}\\}"));
  // 152 base64 characters decode to 152 / 4 × 3 = 114 bytes, with no padding.
  ASSERT_EQ(settings->pubkey.size(), 152U);
  // A minisign public-key file: a comment line and the key line, 56
  // characters each, each ended by a line feed.
  const std::string key_file = base64_decoded(settings->pubkey);
  ASSERT_EQ(key_file.size(), 114U);
  // Characters 0–55 form the comment line, so index 56 is its line feed. The key line fills
  // 57–112, so 113 is the second line feed and also the last byte of the 114.
  EXPECT_EQ(key_file[56], '\n');
  EXPECT_EQ(key_file[113], '\n');
  EXPECT_TRUE(key_file.starts_with("untrusted comment: "));
}

// Each malformed shape must give an error naming what is wrong, rather than empty settings.
TEST(UpdaterSettings, MissingOrMalformedSettingsAreErrors) {
  const struct {
    Json plugins;
    std::string_view error;
  } cases[] = {
      {Json::object(), "no updater settings"},
      {Json{{"updater", {{"pubkey", "k"}}}}, "missing field `endpoints`"},
      {Json{{"updater", {{"endpoints", {"https://u"}}}}}, "missing field `pubkey`"},
      {Json{{"updater", {{"endpoints", "https://u"}, {"pubkey", "k"}}}}, "expected a sequence"},
      {Json{{"updater", {{"endpoints", {1}}, {"pubkey", "k"}}}}, "expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugins.dump());
    // Every case is an error; HasSubstr checks only the telling part of the message.
    const auto settings = read_updater_settings(config_with_plugins(c.plugins));
    ASSERT_FALSE(settings.has_value());
    EXPECT_THAT(settings.error(), HasSubstr(c.error));
  }
}

// ---- notifications ---------------------------------------------------------

TEST(NotificationArguments, AcceptsTheOptionsObjectAndTheFlatShape) {
  // The request is accepted in two shapes: nested under `options`, or as flat top-level keys.
  constexpr std::string_view kCommand = "plugin:notification|notify";
  // A missing or null `body` becomes an empty string, while a missing or null `icon` stays absent.
  // Keys not read are ignored.
  const struct {
    Json args;
    NotificationRequest expected;
  } cases[] = {
      {Json{{"options", {{"title", "T"}, {"body", "B"}}}}, {"T", "B", std::nullopt}},
      {Json{{"options", {{"title", "T"}, {"body", "B"}, {"icon", "dialog-information"}}}},
       {"T", "B", "dialog-information"}},
      {Json{{"options", {{"title", "T"}}}}, {"T", "", std::nullopt}},
      {Json{{"options", {{"title", "T"}, {"body", nullptr}, {"icon", nullptr}}}},
       {"T", "", std::nullopt}},
      {Json{{"title", "T"}, {"body", "B"}, {"icon", "/tmp/i.png"}}, {"T", "B", "/tmp/i.png"}},
      {Json{{"title", "T"}, {"sound", "ding"}}, {"T", "", std::nullopt}},  // unknown keys ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto request = read_notification_request(c.args, kCommand);
    // The error is streamed so that an unexpected refusal shows its reason.
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->title, c.expected.title);
    EXPECT_EQ(request->body, c.expected.body);
    EXPECT_EQ(request->icon, c.expected.icon);
  }
}

// Every refusal must name both its cause and the command.
TEST(NotificationArguments, RefusesWhatCannotBeShown) {
  constexpr std::string_view kCommand = "plugin:notification|notify";
  const struct {
    commands::CallArguments args;
    std::string_view error;
  } cases[] = {
      {Json{{"options", {{"body", "B"}}}}, "missing field `title`"},
      {Json::object(), "missing field `title`"},
      {Json{{"options", "T"}}, "invalid type: string \"T\""},
      {Json{{"options", {{"title", 3}}}}, "invalid type: integer `3`, expected a string"},
      {Json{{"title", "T"}, {"body", false}}, "invalid type: boolean `false`"},
      {Json::array({"T"}), "missing required key options"},
      {commands::BytePayload{1}, "bytes payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::holds_alternative<Json>(c.args) ? std::get<Json>(c.args).dump() : "bytes");
    const auto request = read_notification_request(c.args, kCommand);
    ASSERT_FALSE(request.has_value());
    EXPECT_THAT(request.error(), HasSubstr(c.error));
    EXPECT_THAT(request.error(), HasSubstr(kCommand));
  }
}

// ---- logging ---------------------------------------------------------------

TEST(ProgramLog, FileIsNamedAfterTheProductAndGetsTheProgramsLines) {
  // The `logs` directory does not exist beforehand, so opening the log must create it. The file
  // name is the product name with ".log".
  const test::TempDir dir;
  const auto file = open_program_log(dir / "logs", shipped_config());
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(*file, dir / "logs" / "LumiVane.log");

  // A trace line from a sub-target must land in the file too, so the file takes every level down
  // to trace.
  log::info("lumivane_lib", "[lumivane:startup] into the file");
  log::trace("lumivane_lib::audio", "trace too");
  // Closing flushes the file, and must happen before the file is read back.
  log::close_file();

  const std::string text = read_file(*file);
  // Each line is "[date][time][target][LEVEL] message". `.*` skips anything between the two
  // expected lines.
  EXPECT_THAT(text,
              MatchesRegex("\\[[0-9]{4}-[0-9]{2}-[0-9]{2}\\]\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\]"
                           "\\[lumivane_lib\\]\\[INFO\\] \\[lumivane:startup\\] into the file\n"
                           ".*\\[lumivane_lib::audio\\]\\[TRACE\\] trace too\n"));
}

TEST(ProgramLog, UnusableDirectoryIsReported) {
  const test::TempDir dir;
  // A plain file takes the directory's place, so the log cannot be created under it.
  std::ofstream(dir / "taken") << "a file, not a directory";
  const auto file = open_program_log(dir / "taken", shipped_config());
  ASSERT_FALSE(file.has_value());
  // The error names the path it tried to use.
  EXPECT_THAT(file.error(), HasSubstr("taken/LumiVane.log"));
}

// ---- window theme --------------------------------------------------------

// The theme's name is searched in ASCII case, the same under every locale.
class WindowThemeInLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowThemeInLocale, DarkWhenPreferredOrNamed) {
  auto locale = test::ScopedLocale::use(GetParam());
  // A locale missing on the machine skips the run rather than failing it.
  if (!locale) GTEST_SKIP() << locale.error();
  // A name counts as dark when it contains "dark" in any ASCII case. For example, "ADWAITA-DARK"
  // and "Yaru-Dark" are dark, while "HighContrastInverse" is not. A preference for dark wins over
  // a light name.
  const struct {
    bool prefer_dark;
    std::string_view name;
    std::string_view theme;
  } cases[] = {
      {false, "Adwaita", "light"},
      {true, "Adwaita", "dark"},
      {false, "Adwaita-dark", "dark"},
      {false, "ADWAITA-DARK", "dark"},
      {false, "Yaru-Dark", "dark"},
      {false, "HighContrastInverse", "light"},
      {false, "", "light"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(window_theme(c.prefer_dark, c.name), c.theme);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, WindowThemeInLocale,
                         ::testing::Values("C", "tr_TR.UTF-8", "de_DE.UTF-8"),
                         test::LocaleTestName());

}  // namespace
}  // namespace lumivane::shell
