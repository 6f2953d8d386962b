#pragma once
// The close handler of window "main": with the preference minimize_to_tray
// (or when the preferences cannot be read) a close request keeps the program
// running. With a panel's tray to come back from, the window is hidden and
// the program goes on in the tray; without one (no StatusNotifier host on
// the session bus and no XEmbed tray on the window's screen at that moment),
// hiding would leave nothing on screen to reach the program by, so the
// window is iconified instead and stays in the taskbar.
//
// Threading: main thread only; the shell calls it from its event loop.

#include <functional>

#include "commands/app_handle.h"
#include "commands/state_registry.h"
#include "shell/shell.h"
#include "shell/window.h"

namespace lumivane::app {

// Whether a tray host is there right now; asked only when a close request is
// kept from closing.
using TrayHostQuery = std::function<bool()>;

// Acts on CloseRequested only. Takes the storage lock just around the
// preference read.
void on_main_window_event(commands::AppHandle& app, commands::StateRegistry& states,
                          const TrayHostQuery& tray_host_present, shell::WindowEvent& event);

// Attaches on_main_window_event to window "main", asking the X server for an
// XEmbed tray and the session bus for a tray host; without that window it
// does nothing.
void attach_close_handler(shell::Shell& shell);

}  // namespace lumivane::app
