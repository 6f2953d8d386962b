#pragma once
// The set-up step: what the program does once its window shell is running
// and window "main" exists. The page's load has been started (WebKit starts
// its processes meanwhile), but no command is handled before this returns.
//
// Threading: main thread, called once by the shell from inside its event loop.

#include "shell/shell.h"

namespace lumivane::app {

// Audio probe, storage and the shared states with the start-up sync, the
// close handler of window "main", the tray, then the started line. A database
// that cannot be opened is shown to the user in a dialog (and on standard
// error and in the log), after which the shell ends with status 1; any other
// step the program cannot go on without ends the process through panic().
void setup(shell::Shell& shell);

}  // namespace lumivane::app
