#pragma once
// The shell's own modules, registered before the program's: event, app,
// window, webview, path, and image, menu, tray, resources (whose commands
// this shell does not offer; they answer so).
//
// Threading: main thread only.

#include <memory>
#include <string_view>
#include <vector>

#include "shell/shell_module.h"

namespace lumivane::shell {

std::vector<std::unique_ptr<ShellModule>> make_core_modules();

std::unique_ptr<ShellModule> make_event_module();
std::unique_ptr<ShellModule> make_app_module();
std::unique_ptr<ShellModule> make_window_module();
// What the window module's theme command answers: "dark" when the toolkit
// prefers the dark variant or the theme's name holds "dark" in any ASCII
// case, else "light".
std::string_view window_theme(bool prefer_dark, std::string_view theme_name);
std::unique_ptr<ShellModule> make_webview_module();
std::unique_ptr<ShellModule> make_path_module();
// image, menu, tray, resources.
std::vector<std::unique_ptr<ShellModule>> make_unsupported_modules();

}  // namespace lumivane::shell
