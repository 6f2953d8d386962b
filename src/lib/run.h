#pragma once
// The program's start-up: builds the application record on its start-up
// thread, installs the set-up step and the command dispatcher in the window
// shell and runs the shell's main loop.
//
// Threading: call on the main thread, once.

namespace lumivane::app {

struct RunOptions {
  // Lets a WebDriver session drive the window (the --automation flag).
  bool automation = false;
};

// Runs the program; returns its exit status (0 after a normal end, 101 when
// the application record cannot be built). Fatal start-up failures end the
// process with their message on standard error.
int run(const RunOptions& options);

}  // namespace lumivane::app
