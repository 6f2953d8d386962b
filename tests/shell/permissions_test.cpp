#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.h"

namespace lumivane::shell {
namespace {

// The module commands the page in window "main" may call, by module.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kGranted = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"deep-link", {"get_current"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"process", {"exit"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "hide",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_focus",
      "show",
      "theme",
      "title"}},
};

std::string full_name(std::string_view module, std::string_view command) {
  return "plugin:" + std::string(module) + "|" + std::string(command);
}

class PermissionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    record_ = new AppContext(build_app_context(embedded_asset_table()));
  }
  static void TearDownTestSuite() {
    delete record_;
    record_ = nullptr;
  }
  static const Permissions& permissions() { return record_->permissions; }

 private:
  static inline AppContext* record_ = nullptr;
};

TEST_F(PermissionsTest, ResolvedListIsExactlyTheGrantedCommands) {
  std::set<std::string> expected;
  for (const auto& [module, commands] : kGranted) {
    for (auto command : commands) expected.insert(full_name(module, command));
  }
  ASSERT_EQ(expected.size(), 115u);

  std::set<std::string> resolved;
  for (const auto& [name, entry] : permissions().allowed) {
    resolved.insert(name);
    EXPECT_EQ(entry.window_pattern, "main") << name;
    EXPECT_TRUE(entry.local_origin_only) << name;
  }
  EXPECT_EQ(resolved, expected);
  EXPECT_TRUE(permissions().denied.empty());
}

TEST_F(PermissionsTest, WindowMainMayCallEveryGrantedCommand) {
  for (const auto& [module, commands] : kGranted) {
    for (auto command : commands) {
      EXPECT_TRUE(permissions().allows(full_name(module, command), "main", true))
          << full_name(module, command);
    }
  }
}

TEST_F(PermissionsTest, RefusesWhatTheGrantLeavesOut) {
  for (std::string_view name :
       {"plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|kill",
        "plugin:shell|stdin_write", "plugin:process|restart", "plugin:updater|check",
        "plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install",
        "plugin:log|log", "plugin:window|set_size", "plugin:window|set_title",
        "plugin:window|maximize", "plugin:webview|set_webview_size", "plugin:deep-link|register",
        "plugin:deep-link|is_registered",
        // Near misses of granted names: the match is exact.
        "plugin:window|Close", "plugin:window|close ", "window|close", "plugin:shell|open|x",
        "plugin:shell", "", "close"}) {
    EXPECT_FALSE(permissions().allows(name, "main", true)) << name;
  }
}

TEST_F(PermissionsTest, OtherWindowsAndForeignPagesGetNothing) {
  for (const auto& [name, entry] : permissions().allowed) {
    EXPECT_FALSE(permissions().allows(name, "other", true)) << name;
    EXPECT_FALSE(permissions().allows(name, "main2", true)) << name;
    EXPECT_FALSE(permissions().allows(name, "", true)) << name;
    EXPECT_FALSE(permissions().allows(name, "main", false)) << name;
  }
}

// Every module's manifest is carried, with each of its commands behind an
// allow- and a deny- permission, so a refused command is a known one.
TEST_F(PermissionsTest, ManifestsHoldEveryModuleAndTheRefusedCommands) {
  std::set<std::string> modules;
  std::set<std::string> known;
  for (const auto& manifest : permissions().manifests) {
    modules.insert(manifest.module);
    EXPECT_EQ(manifest.default_set, "default") << manifest.module;
    for (const auto& permission : manifest.permissions) {
      const bool allow = permission.identifier.starts_with("allow-");
      ASSERT_TRUE(allow || permission.identifier.starts_with("deny-")) << permission.identifier;
      const auto& commands = allow ? permission.allow : permission.deny;
      ASSERT_EQ(commands.size(), 1u) << permission.identifier;
      EXPECT_TRUE(allow ? permission.deny.empty() : permission.allow.empty())
          << permission.identifier;
      std::string hyphens = commands.front();
      std::replace(hyphens.begin(), hyphens.end(), '_', '-');
      EXPECT_EQ(permission.identifier, (allow ? "allow-" : "deny-") + hyphens);
      if (allow) known.insert(full_name(manifest.module, commands.front()));
    }
  }
  EXPECT_EQ(modules, (std::set<std::string>{"app", "core", "deep-link", "event", "image", "log",
                                            "menu", "notification", "path", "process", "resources",
                                            "shell", "tray", "updater", "webview", "window"}));
  for (std::string_view name :
       {"plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|kill",
        "plugin:shell|stdin_write", "plugin:process|restart", "plugin:updater|check",
        "plugin:updater|download_and_install", "plugin:log|log", "plugin:window|set_size",
        "plugin:window|set_title", "plugin:deep-link|unregister"}) {
    EXPECT_TRUE(known.contains(std::string(name))) << name;
  }
  for (const auto& [name, entry] : permissions().allowed) EXPECT_TRUE(known.contains(name)) << name;
}

// The default sets: the core's groups the nine core modules' defaults; the
// window's default stops at its state queries; process's would allow restart.
TEST_F(PermissionsTest, DefaultSetsAreTheModulesOwn) {
  const auto default_of = [&](std::string_view module) -> std::vector<std::string> {
    for (const auto& manifest : permissions().manifests) {
      if (manifest.module != module) continue;
      for (const auto& set : manifest.sets) {
        if (set.identifier == manifest.default_set) return set.permissions;
      }
    }
    ADD_FAILURE() << "no default set for " << module;
    return {};
  };
  EXPECT_EQ(default_of("core"),
            (std::vector<std::string>{"app:default", "event:default", "image:default",
                                      "menu:default", "path:default", "resources:default",
                                      "tray:default", "webview:default", "window:default"}));
  const auto window = default_of("window");
  EXPECT_EQ(window.size(), 28u);
  for (std::string_view absent :
       {"allow-close", "allow-hide", "allow-show", "allow-set-focus", "allow-set-size"}) {
    EXPECT_EQ(std::count(window.begin(), window.end(), absent), 0) << absent;
  }
  EXPECT_EQ(default_of("process"), (std::vector<std::string>{"allow-exit", "allow-restart"}));
  EXPECT_EQ(default_of("deep-link"), (std::vector<std::string>{"allow-get-current"}));
  EXPECT_EQ(default_of("notification").size(), 16u);
}

// Window patterns are exact labels or globs in which '*' stands for any run
// of characters.
TEST(PermissionsAllows, MatchesWindowPatterns) {
  struct Case {
    std::string_view pattern;
    std::string_view label;
    bool allowed;
  };
  for (const Case& c : std::initializer_list<Case>{{"main", "main", true},
                                                   {"main", "mai", false},
                                                   {"main", "main-2", false},
                                                   {"main", "MAIN", false},
                                                   {"*", "", true},
                                                   {"*", "anything", true},
                                                   {"settings-*", "settings-", true},
                                                   {"settings-*", "settings-a", true},
                                                   {"settings-*", "setting", false},
                                                   {"*-view", "a-view", true},
                                                   {"*-view", "a-view-b", false},
                                                   {"a*b*c", "abc", true},
                                                   {"a*b*c", "aXXbYYc", true},
                                                   {"a*b*c", "abcb", false},
                                                   {"a*b*c", "acb", false},
                                                   {"**", "x", true},
                                                   {"", "", true},
                                                   {"", "main", false}}) {
    Permissions permissions;
    permissions.allowed.emplace("plugin:window|close",
                                ResolvedCommand{std::string(c.pattern), true});
    EXPECT_EQ(permissions.allows("plugin:window|close", c.label, true), c.allowed)
        << "pattern \"" << c.pattern << "\", label \"" << c.label << "\"";
  }
}

TEST(PermissionsAllows, ADenialWinsAndRemoteOriginsNeedAnEntryThatAdmitsThem) {
  Permissions permissions;
  permissions.allowed.emplace("plugin:window|close", ResolvedCommand{"main", true});
  permissions.allowed.emplace("plugin:window|hide", ResolvedCommand{"main", false});
  permissions.denied = {"plugin:window|close"};
  EXPECT_FALSE(permissions.allows("plugin:window|close", "main", true));
  EXPECT_TRUE(permissions.allows("plugin:window|hide", "main", false));
  EXPECT_TRUE(permissions.allows("plugin:window|hide", "main", true));
}

}  // namespace
}  // namespace lumivane::shell
