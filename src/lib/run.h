#pragma once
// The program's start-up: registers the program's modules with the window
// shell, installs the set-up step and the command dispatcher, builds the
// application record on its start-up thread and runs the shell's main loop.
//
// Threading: call on the main thread, once.

#include <span>
#include <string>

namespace lumivane::app {

// `args` is the whole command line, args[0] the program. It may hold a
// deep link of the program's scheme (the desktop passes one when a link is
// opened) and "--automation", which lets a WebDriver session drive the
// window; anything else is left alone.
//
// The first start in the user's session holds the session's one instance; a
// later start hands `args` to it and returns at once with the status it
// answered (0), having opened neither the database nor the sound device.
//
// Returns the exit status once the main loop ends (0 after quit or after the
// last window closed; 1 after an unusable database was reported; 101 when the
// application record cannot be built).
// Fatal start-up failures end the process with their message on standard
// error.
int run(std::span<const std::string> args);

}  // namespace lumivane::app
