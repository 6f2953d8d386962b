#pragma once
// The read-only record the program is built from: configuration, embedded
// page, default window icon, package information and permission data.
// Everything in it is a constant of the build (generated from config/ and the
// web UI's dist/ by the tools in tools/); it is built once, on a start-up
// thread of its own, then owned and only read by the window shell.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivane::shell {

// ---- embedded page -------------------------------------------------------

// One file of the web UI's build: its absolute path in the UI ("/index.html",
// "/assets/…") and its bytes as a brotli stream (RFC 7932).
struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

struct AssetTable {
  // Sorted by path; looked up by exact path.
  std::span<const EmbeddedAsset> files;
  // Script hashes allowed on every page: "'sha256-…'" of the page script.
  std::vector<std::string> global_script_hashes;
  // Script hashes of each page's inline scripts ("/index.html" → none).
  std::map<std::string, std::vector<std::string>, std::less<>> inline_script_hashes;

  [[nodiscard]] const EmbeddedAsset* find(std::string_view path) const;
};

// The table compiled into the program (generated).
AssetTable embedded_asset_table();

// ---- configuration -------------------------------------------------------

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  // The sizes are the page's CSS pixels: the window takes as many more of
  // its own as WebKit zooms the page (page_zoom.h).
  double width = 800;
  double height = 600;
  double min_width = 0;  // 0: no minimum
  double min_height = 0;
  bool center = false;
  bool devtools = false;
  // The settings the configuration leaves at the shell's defaults.
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
};

// One directive of the content security policy with its sources in order.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string description;
  std::string crate_name;  // the package name, "lumivane"
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::vector<CspDirective> csp;  // in order
  std::string frontend_dist;      // "../dist", relative to config/
  std::string dev_url;            // parsed and normalised at build time
  std::vector<std::string> bundle_icons;
  // Module name → its settings ("deep-link", "updater"), in order.
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();

  // The policy as one text: directives joined by "; ", sources by " ".
  [[nodiscard]] std::string csp_text() const;
};

// Directives as one policy text: each name followed by its sources, separated
// by single blanks; directives joined by "; ".
std::string csp_text(std::span<const CspDirective> directives);

// ---- permissions ---------------------------------------------------------

struct Permission {
  std::string identifier;  // "allow-set-focus", "deny-set-focus"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;  // "default", or a named set
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::string module;  // "window", "shell", …; "core" for the set of core defaults
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
  std::string default_set;  // identifier of one of `sets`, or empty
};

// The entry each allowed command has: callable only from the program's own
// UI (local origin) in a window whose label matches the pattern.
struct ResolvedCommand {
  std::string window_pattern;  // "main"
  bool local_origin_only = true;
};

struct Permissions {
  std::vector<PermissionManifest> manifests;
  // "plugin:<module>|<command>" → entry.
  std::map<std::string, ResolvedCommand, std::less<>> allowed;
  std::vector<std::string> denied;  // empty

  // Whether the module command `full_name` may run for a page in the window
  // `window_label`; `local_origin` tells whether the page is the program's own.
  [[nodiscard]] bool allows(std::string_view full_name, std::string_view window_label,
                            bool local_origin) const;
};

// The permission data as the generator writes it: constant tables that
// permissions_from_tables copies into the record (initialiser lists of
// hundreds of nested strings would make the generated file slow to compile).
struct PermissionRow {
  std::string_view identifier;
  std::string_view command;
  bool allow;  // false: the permission denies the command
};
struct SetEntryRow {
  std::string_view set;
  std::string_view permission;  // empty for a set without permissions
};
// A manifest's permissions and set entries are the half-open ranges
// [begin, end) of the two tables above.
struct ManifestRow {
  std::string_view module;
  std::size_t permissions_begin, permissions_end;
  std::size_t set_entries_begin, set_entries_end;
  std::string_view default_set;
};
struct AllowedRow {
  std::string_view command;
  std::string_view window_pattern;
};
struct PermissionTables {
  std::span<const ManifestRow> manifests;
  std::span<const PermissionRow> permissions;
  std::span<const SetEntryRow> set_entries;
  std::span<const AllowedRow> allowed;
  std::span<const std::string_view> denied;
};
Permissions permissions_from_tables(const PermissionTables& tables);

// ---- the record ----------------------------------------------------------

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

struct AppContext {
  AppConfig config;
  AssetTable assets;
  WindowIcon default_window_icon;
  PackageInfo package;
  Permissions permissions;
};

// Builds the record from the constants of the build (generated).
AppContext build_app_context(AssetTable assets);

// The body of the start-up thread: builds the record around the table.
AppContext context_thread_main(AssetTable assets);

// Runs context_thread_main on a new thread with an 8 MiB stack and waits for
// it. Errors: the thread could not be created ("unable to create thread with
// 8MiB stack"), or building the record failed on it.
enum class StartupThreadError { cannot_create, build_failed };
std::expected<AppContext, StartupThreadError> build_app_context_on_startup_thread(
    AssetTable assets);

inline constexpr std::size_t kStartupThreadStackBytes = 8'388'608;

// The start-up thread itself: runs `body` on a new thread with a stack of
// `stack_bytes` and joins it at once. An exception escaping `body` is caught
// on that thread and reported as build_failed.
std::expected<void, StartupThreadError> run_on_startup_thread(std::size_t stack_bytes,
                                                              const std::function<void()>& body);

}  // namespace lumivane::shell
