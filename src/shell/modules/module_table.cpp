/*
 * Runs a table module's commands by name and finds the window a module call came from.
 */
#include "shell/modules/module_table.h"

#include <fmt/format.h>

#include "shell/shell.h"

namespace lumivane::shell {

bool TableModule::handle(std::string_view command, commands::CommandCall& call, Shell& shell,
                         std::string_view window_label) {
  // The first entry whose name matches wins, so a later duplicate never runs.
  for (const ModuleCommand& entry : commands_) {
    if (entry.name != command) continue;
    ModuleCall module_call{call, shell, window_label};
    // Whatever the entry answers, value or error, goes out through the reply. Returning true marks
    // the call as handled.
    call.reply.send(entry.run(module_call));
    return true;
  }
  return false;
}

std::expected<Window*, std::string> calling_window(ModuleCall& call) {
  Window* window = call.shell.window(call.window_label);
  // A window that exists but has no GTK window counts as not open.
  if (window == nullptr || window->gtk_window() == nullptr)
    return std::unexpected(fmt::format("window {} is not open", call.window_label));
  return window;
}

}  // namespace lumivane::shell
