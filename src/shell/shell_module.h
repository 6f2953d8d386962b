#pragma once
// A module of the window shell: answers the page's "plugin:<name>|<command>"
// calls that the permission list lets through.
//
// Threading: main thread only.

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/command_call.h"

namespace lumivane::shell {

class Shell;

class ShellModule {
 public:
  virtual ~ShellModule() = default;
  // The module's name as it appears in command names ("window", "shell", …).
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Called once when the shell starts, before the set-up callback.
  virtual void start(Shell& /*shell*/) {}
  // A later start of the program in the same session handed over its
  // command line (`args`, args[0] its program name) instead of running.
  virtual void later_start(Shell& /*shell*/, std::span<const std::string> /*args*/) {}
  // Answers `command` (the part after "|") through call.reply, or returns
  // false when the module has no such command (the shell then answers
  // "Command {} not found"). `window_label` is the calling page's window.
  virtual bool handle(std::string_view command, commands::CommandCall& call, Shell& shell,
                      std::string_view window_label) = 0;
};

}  // namespace lumivane::shell
