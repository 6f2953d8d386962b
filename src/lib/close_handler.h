#pragma once
// The close handler of window "main": with the preference minimize_to_tray
// (or when the preferences cannot be read) a close request hides the window
// instead, and the program goes on in the tray.
//
// Threading: main thread only; the shell calls it from its event loop.

#include "commands/app_handle.h"
#include "commands/state_registry.h"
#include "shell/shell.h"
#include "shell/window.h"

namespace lumivane::app {

// Acts on CloseRequested only. Takes the storage lock just around the
// preference read.
void on_main_window_event(commands::AppHandle& app, commands::StateRegistry& states,
                          shell::WindowEvent& event);

// Attaches on_main_window_event to window "main"; without that window it
// does nothing.
void attach_close_handler(shell::Shell& shell);

}  // namespace lumivane::app
