#pragma once
// A message the user has to see when the program cannot go on: a GTK message
// dialog of its own (no parent window), so it shows also when the program
// was started from a menu, with no terminal to read. It is listed in the
// taskbar and carries the program's class and icon (program_identity.h).
//
// Threading: main thread, inside the shell's main loop.

#include <functional>
#include <string>

namespace lumivane::shell {

struct ErrorMessage {
  std::string title;      // the dialog window's title
  std::string primary;    // the headline
  std::string secondary;  // what happened and what to do
};

// Shows the dialog and returns; `dismissed` runs once when the user answers
// it (its button, Escape or the window's close button). The dialog then goes.
void show_error_message(const ErrorMessage& message, std::function<void()> dismissed);

}  // namespace lumivane::shell
