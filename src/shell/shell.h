#pragma once
// The window shell: a GTK main loop with the configured windows, each with a
// web view serving the embedded page under the program's own scheme, the IPC
// channel between page and program, the page's event listeners and the
// shell's modules.
//
// Threading: everything here runs on the main thread, the thread that called
// ShellBuilder::run; handlers, modules and the set-up callback are called on
// it too.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/command_call.h"
#include "commands/state_registry.h"
#include "shell/app_context.h"
#include "shell/shell_module.h"
#include "shell/single_instance.h"
#include "shell/tray_icon.h"
#include "shell/window.h"

namespace lumivane::shell {

class EventListeners;

struct ShellOptions {
  // Lets a WebDriver session (WebKitWebDriver) drive the main view.
  bool automation = false;
};

class Shell final : public commands::AppHandle {
 public:
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell() override;

  // commands::AppHandle
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void exit(int code) override;
  [[nodiscard]] commands::WindowHandle* get_window(std::string_view label) override {
    return window(label);
  }

  [[nodiscard]] const AppContext& context() const;
  [[nodiscard]] commands::StateRegistry& states();
  // <user data dir>/<identifier>; XDG_DATA_HOME decides the user data dir.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir() const;
  // <data dir>/logs
  [[nodiscard]] std::expected<std::filesystem::path, std::string> app_log_dir() const;
  // The open window with this label, or nullptr.
  [[nodiscard]] Window* window(std::string_view label);
  [[nodiscard]] std::vector<Window*> windows();

  // The page's listeners, for the shell's event module.
  [[nodiscard]] EventListeners& event_listeners();

  // Builds the tray icon and keeps it until the shell goes; a second call
  // replaces the first tray.
  std::expected<void, std::string> create_tray(TraySpec spec);

 private:
  friend class ShellBuilder;
  struct Impl;
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class ShellBuilder {
 public:
  ShellBuilder();
  ShellBuilder(ShellBuilder&&) noexcept;
  ShellBuilder& operator=(ShellBuilder&&) noexcept;
  ~ShellBuilder();

  // Program modules, after the shell's own ones, in call order. A module whose
  // name is already taken is not used.
  ShellBuilder& plugin(std::unique_ptr<ShellModule> module);
  // Called once, on the main thread, after window "main" exists and its
  // page's load has been started, within the same main-loop callback, so
  // before any IPC call.
  ShellBuilder& setup(std::function<void(Shell&)> callback);
  // The program's own commands; returns false for a name it does not know.
  ShellBuilder& invoke_handler(std::function<bool(commands::CommandCall&, Shell&)> handler);
  // The session's name the program holds (claim_instance). The shell keeps
  // it while it runs; a later start's command line reaches every module's
  // later_start(), then `later_start` (which brings the program forward,
  // presented with the later start's startup id or launch time).
  using LaterStart = std::function<void(Shell&, const LaterStartRequest&)>;
  ShellBuilder& instance(std::unique_ptr<PrimaryInstance> primary, LaterStart later_start);

  // Builds the application and runs its main loop until exit() or until the
  // last window closes (code 0). Returns the exit code, or why the shell could
  // not start (no display, no data directory). Call once.
  std::expected<int, std::string> run(AppContext context, ShellOptions options = {});

 private:
  std::vector<std::unique_ptr<ShellModule>> modules_;
  std::function<void(Shell&)> setup_;
  std::function<bool(commands::CommandCall&, Shell&)> invoke_handler_;
  std::unique_ptr<PrimaryInstance> instance_;
  LaterStart later_start_;
};

}  // namespace lumivane::shell
