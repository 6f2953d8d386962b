#pragma once
// The program's modules, registered by the start-up code after the shell's
// own ones, in this order: logging, URL opening, notifications, process
// control, updates, deep links.
//
// Each module keeps its decisions in the small functions declared beside its
// factory, so they can be checked without a running shell.
//
// Threading: main thread only, like every module.

#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_args.h"
#include "shell/app_context.h"
#include "shell/shell_module.h"

namespace lumivane::shell {

// ---- logging ("log") -----------------------------------------------------

// start() adds the log file <app log dir>/<product name>.log to the program's
// logging facility (which already writes every level to standard output).
// Its one command, log, is refused: the page does not write log lines.
std::unique_ptr<ShellModule> make_log_module();

// <log_dir>/<product name>.log
std::filesystem::path log_file_path(const std::filesystem::path& log_dir, const AppConfig& config);

// Opens log_file_path() with the facility's size limit and rotation, and
// returns the file's path, or why it could not be opened.
std::expected<std::filesystem::path, std::string> open_program_log(
    const std::filesystem::path& log_dir, const AppConfig& config);

// ---- URL opening ("shell") -------------------------------------------------

// open {path, with?}: opens an address with the desktop's default handler
// when address_allowed() accepts it; `with` is ignored. execute, spawn, kill
// and stdin_write are refused: this program runs no other programs.
std::unique_ptr<ShellModule> make_shell_open_module();

// The rule an address must match to be opened.
inline constexpr std::string_view kOpenAddressRule =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Nothing, or the refusal naming the rule.
std::expected<void, std::string> address_allowed(std::string_view address);

// ---- notifications ("notification") ---------------------------------------

// Desktop notifications through libnotify, which is set up (named after the
// product) on the first notification. See notification_module.cpp for what
// each of the sixteen commands answers.
std::unique_ptr<ShellModule> make_notification_module();

struct NotificationRequest {
  std::string title;
  std::string body;                 // may be empty
  std::optional<std::string> icon;  // an icon name or file path
};

// The arguments of notify/show: {options: {title, body?, icon?}} or the same
// keys at the top level. title is required; body and icon may be left out.
std::expected<NotificationRequest, std::string> read_notification_request(
    const commands::CallArguments& arguments, std::string_view command);

// One libnotify session: set up on the first show(), ended when it goes.
class Notifier {
 public:
  explicit Notifier(std::string app_name) : app_name_(std::move(app_name)) {}
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  ~Notifier();

  // Hands the notification to the desktop's notification service; the error
  // is libnotify's text (for example when no service is running).
  std::expected<void, std::string> show(const NotificationRequest& request);

 private:
  std::string app_name_;
  bool initialised_ = false;
};

// ---- process control ("process") -------------------------------------------

// exit {code?}: ends the shell's main loop with that code (0 when absent) and
// answers null. restart is refused.
std::unique_ptr<ShellModule> make_process_module();

// The code of an exit call: absent → 0, otherwise a 32-bit integer.
std::expected<int, std::string> read_exit_code(const commands::CallArguments& arguments,
                                               std::string_view command);

// ---- updates ("updater") ---------------------------------------------------

// start() reads and keeps the update settings; the module never checks,
// downloads or installs anything, and all four commands say so.
std::unique_ptr<ShellModule> make_updater_module();

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // with {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;                  // Base64 of a minisign public-key file
};

// plugins["updater"] of the configuration.
std::expected<UpdaterSettings, std::string> read_updater_settings(const AppConfig& config);

// ---- deep links ("deep-link") ----------------------------------------------

// get_current answers [current_link] when the link uses a configured scheme,
// otherwise null; a link of a configured scheme on the command line of a
// later start (ShellModule::later_start) becomes the current link. register,
// unregister and is_registered are refused: the scheme is registered by
// installing the desktop entry.
std::unique_ptr<ShellModule> make_deep_link_module(std::optional<std::string> current_link);

// plugins["deep-link"]["desktop"]["schemes"]; empty when not configured.
std::vector<std::string> deep_link_schemes(const AppConfig& config);

// Whether `link` begins with "<scheme>:" for one of `schemes` (the scheme
// compared without regard to ASCII case, as URL schemes are).
bool is_deep_link(std::string_view link, std::span<const std::string> schemes);

// The first command-line argument that is a deep link of a configured scheme.
// `args` is the whole argument vector; args[0], the program, is never taken.
std::optional<std::string> deep_link_from_args(std::span<const std::string> args,
                                               const AppConfig& config);

}  // namespace lumivane::shell
