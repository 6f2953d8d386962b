/*
 * Builds the shell's own modules in a fixed order: event first, then app, window, webview and
 * path, then the unsupported ones.
 */
#include "shell/modules/core_modules.h"

namespace lumivane::shell {

std::vector<std::unique_ptr<ShellModule>> make_core_modules() {
  std::vector<std::unique_ptr<ShellModule>> modules;
  modules.push_back(make_event_module());
  modules.push_back(make_app_module());
  modules.push_back(make_window_module());
  modules.push_back(make_webview_module());
  modules.push_back(make_path_module());
  // The unsupported modules are moved in one by one and keep their own order at the end.
  for (auto& module : make_unsupported_modules()) modules.push_back(std::move(module));
  return modules;
}

}  // namespace lumivane::shell
