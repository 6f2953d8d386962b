// The path module: lexical path operations on the native side, and the
// user's standard directories by name.
#include <fmt/format.h>
#include <glib.h>

#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "commands/command_args.h"
#include "shell/modules/core_modules.h"
#include "shell/modules/module_table.h"
#include "shell/shell.h"
#include "support/json_reader.h"

namespace lumivane::shell {
namespace {

namespace fs = std::filesystem;
using commands::keys;
using commands::text_arg;
using Json = nlohmann::ordered_json;

// Any non-string item fails the whole list with the reader's error, so no partial list reaches a
// command.
std::expected<std::vector<std::string>, std::string> read_paths(const Json& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<std::string> paths;
  for (const Json& item : value) {
    auto text = json::read_string(item);
    if (!text) return std::unexpected(text.error());
    paths.push_back(std::move(*text));
  }
  return paths;
}

// The argument key used by join and resolve for their "paths" array.
constexpr commands::ArgKey<std::vector<std::string>> paths_arg(std::string_view name) {
  return {name, &read_paths};
}

// Lexically normal, without a trailing separator (except the root itself).
std::string tidy(const fs::path& path) {
  // lexically_normal folds "." and ".." without touching the disk, so "a/./b/../c/" becomes "a/c/"
  // and the loop below drops the trailing slash. A lone "/" is kept as the root.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  // An empty result, as from an empty input, answers ".".
  return text.empty() ? "." : text;
}

fs::path joined(const std::vector<std::string>& parts) {
  // Each part is appended with /=, so an absolute part restarts the path: ["a", "/b", "c"] gives
  // "/b/c".
  fs::path path;
  for (const auto& part : parts) path /= part;
  return path;
}

commands::CommandAnswer basename(ModuleCall& m, const std::string& path) {
  // Tidying first stops a trailing slash from emptying the name, so "a/b/" gives "b".
  std::string name = fs::path(tidy(path)).filename().string();
  // The optional extension to strip, as the page may pass it.
  if (const auto ext = commands::find_argument(m.call.arguments, m.call.name, "ext");
      ext && (*ext)->is_string()) {
    const auto suffix = (*ext)->get<std::string>();
    // The suffix is stripped only when something is left. "x.txt" with ext ".txt" gives "x", but
    // ".txt" itself stays whole. An ext that is missing or not a string is ignored.
    if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix))
      name.resize(name.size() - suffix.size());
  }
  return name;
}

commands::CommandAnswer dirname(ModuleCall&, const std::string& path) {
  // A bare name such as "file" has an empty parent and answers an error.
  const fs::path parent = fs::path(tidy(path)).parent_path();
  if (parent.empty()) return std::unexpected(fmt::format("path {} has no parent", path));
  return parent.string();
}

commands::CommandAnswer extname(ModuleCall&, const std::string& path) {
  // The extension is taken from the untidied path, and its leading dot is dropped: "a.tar.gz"
  // gives "gz". "file." and ".bashrc" have fewer than two characters of extension and answer an
  // error.
  const std::string ext = fs::path(path).extension().string();
  if (ext.size() < 2) return std::unexpected(fmt::format("path {} has no extension", path));
  return ext.substr(1);
}

commands::CommandAnswer join(ModuleCall&, const std::vector<std::string>& paths) {
  return tidy(joined(paths));
}

commands::CommandAnswer normalize(ModuleCall&, const std::string& path) { return tidy(path); }

commands::CommandAnswer is_absolute(ModuleCall&, const std::string& path) {
  return fs::path(path).is_absolute();
}

commands::CommandAnswer resolve(ModuleCall&, const std::vector<std::string>& paths) {
  std::error_code error;
  // fs::absolute puts the current working directory before a relative join and does not check that
  // the path exists. Its error is answered as text.
  const fs::path absolute = fs::absolute(joined(paths), error);
  if (error) return std::unexpected(error.message());
  return tidy(absolute);
}

std::optional<fs::path> special_dir(GUserDirectory which) {
  // GLib gives null when the user's directory setting leaves that entry unset.
  const char* dir = g_get_user_special_dir(which);
  return dir != nullptr ? std::optional<fs::path>(dir) : std::nullopt;
}

// The directory a name stands for; the "app…" ones are the application's own.
std::expected<fs::path, std::string> directory_named(std::string_view name, Shell& shell) {
  // appConfig and appCache are the user's config and cache directories with this identifier
  // appended. appData and appLog come from the shell.
  const std::string& id = shell.context().config.identifier;
  if (name == "home") return fs::path(g_get_home_dir());
  // data and localData name the same directory, as appData and appLocalData do below.
  if (name == "data" || name == "localData") return fs::path(g_get_user_data_dir());
  if (name == "config") return fs::path(g_get_user_config_dir());
  if (name == "cache") return fs::path(g_get_user_cache_dir());
  if (name == "runtime") return fs::path(g_get_user_runtime_dir());
  if (name == "temp") return fs::path(g_get_tmp_dir());
  if (name == "appData" || name == "appLocalData") return shell.app_data_dir();
  if (name == "appLog") return shell.app_log_dir();
  if (name == "appConfig") return fs::path(g_get_user_config_dir()) / id;
  if (name == "appCache") return fs::path(g_get_user_cache_dir()) / id;

  constexpr std::array<std::pair<std::string_view, GUserDirectory>, 8> kSpecial = {{
      {"desktop", G_USER_DIRECTORY_DESKTOP},
      {"document", G_USER_DIRECTORY_DOCUMENTS},
      {"download", G_USER_DIRECTORY_DOWNLOAD},
      {"audio", G_USER_DIRECTORY_MUSIC},
      {"picture", G_USER_DIRECTORY_PICTURES},
      {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
      {"template", G_USER_DIRECTORY_TEMPLATES},
      {"video", G_USER_DIRECTORY_VIDEOS},
  }};
  // A known name whose directory is unset answers its own error rather than "unknown directory".
  for (const auto& [known, which] : kSpecial) {
    if (name != known) continue;
    if (auto dir = special_dir(which)) return *dir;
    return std::unexpected(fmt::format("the {} directory is not set for this user", name));
  }
  return std::unexpected(fmt::format("unknown directory {}", name));
}

commands::CommandAnswer resolve_directory(ModuleCall& m, const std::string& name) {
  auto dir = directory_named(name, m.shell);
  if (!dir) return std::unexpected(dir.error());
  // An optional string "path" is appended to the directory; an absolute one replaces it under the
  // /= rule.
  if (const auto sub = commands::find_argument(m.call.arguments, m.call.name, "path");
      sub && (*sub)->is_string())
    *dir /= (*sub)->get<std::string>();
  return tidy(*dir);
}

// Each command reads its declared arguments before running, so a missing "path" or a non-array
// "paths" answers the invalid-args text.
const std::array kCommands = {
    module_command("basename", keys(text_arg("path")), &basename),
    module_command("dirname", keys(text_arg("path")), &dirname),
    module_command("extname", keys(text_arg("path")), &extname),
    module_command("is_absolute", keys(text_arg("path")), &is_absolute),
    module_command("join", keys(paths_arg("paths")), &join),
    module_command("normalize", keys(text_arg("path")), &normalize),
    module_command("resolve", keys(paths_arg("paths")), &resolve),
    module_command("resolve_directory", keys(text_arg("directory")), &resolve_directory),
};

}  // namespace

// The module's span points into kCommands, which lives for the whole run.
std::unique_ptr<ShellModule> make_path_module() {
  return std::make_unique<TableModule>("path", kCommands);
}

}  // namespace lumivane::shell
