#pragma once
// A module as a table of commands, each a function from the call to its one
// answer, and the helpers its commands share.
//
// Threading: main thread only.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "commands/command_args.h"
#include "commands/command_call.h"
#include "shell/shell_module.h"

namespace lumivane::shell {

class Window;

struct ModuleCall {
  commands::CommandCall& call;  // call.name is the full "plugin:<module>|<command>"
  Shell& shell;
  std::string_view window_label;  // the calling page's window
};

struct ModuleCommand {
  std::string_view name;
  std::function<commands::CommandAnswer(ModuleCall&)> run;
};

// A command whose argument keys are declared as the program's own commands
// declare theirs: the keys are read in order, the first that cannot be read
// answers the call with the dispatcher's "invalid args" text, and only then
// does `call` run, with the call and the values.
template <class... Args, class Call>
ModuleCommand module_command(std::string_view name, std::tuple<commands::ArgKey<Args>...> arg_keys,
                             Call call) {
  return {name, [arg_keys, call](ModuleCall& m) -> commands::CommandAnswer {
            auto values = commands::read_arguments(m.call.arguments, m.call.name, arg_keys);
            if (!values) return std::unexpected(std::move(values.error()));
            return std::apply([&](auto&... value) { return call(m, std::move(value)...); },
                              *values);
          }};
}

class TableModule final : public ShellModule {
 public:
  TableModule(std::string_view name, std::span<const ModuleCommand> commands)
      : name_(name), commands_(commands) {}
  [[nodiscard]] std::string_view name() const override { return name_; }
  bool handle(std::string_view command, commands::CommandCall& call, Shell& shell,
              std::string_view window_label) override;

 private:
  std::string_view name_;
  std::span<const ModuleCommand> commands_;
};

// The calling window, or the error to answer when it is gone.
std::expected<Window*, std::string> calling_window(ModuleCall& call);

}  // namespace lumivane::shell
