#pragma once
// The shell's own modules, registered before the program's: event, app,
// window, webview, path, and image, menu, tray, resources (whose commands
// this shell does not offer; they answer so).
//
// Threading: main thread only.

#include <memory>
#include <vector>

#include "shell/shell_module.h"

namespace lumivane::shell {

std::vector<std::unique_ptr<ShellModule>> make_core_modules();

std::unique_ptr<ShellModule> make_event_module();
std::unique_ptr<ShellModule> make_app_module();
std::unique_ptr<ShellModule> make_window_module();
std::unique_ptr<ShellModule> make_webview_module();
std::unique_ptr<ShellModule> make_path_module();
// image, menu, tray, resources.
std::vector<std::unique_ptr<ShellModule>> make_unsupported_modules();

}  // namespace lumivane::shell
