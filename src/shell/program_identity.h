#pragma once
// What every window of the program carries, set once for the whole program
// rather than per window, so that a window made anywhere (the main window,
// the start-up failure dialog, the toolkit's own pop-ups) belongs to it:
// WM_CLASS, with the program's name as the instance and the configured
// identifier as the class, and the program's icon.
//
// Docks and taskbars match a window to its launcher by the class: GNOME
// Shell and KDE Plasma both take a desktop entry whose StartupWMClass equals
// it, or whose file is named after it (com.orrinfieldatelier.lumivane.desktop);
// the toolkit's default class ("Lumivane") matches neither.
//
// Threading: main thread.

#include "shell/app_context.h"

namespace lumivane::shell {

// The program's name (the instance of WM_CLASS) and its shown name; before
// the toolkit starts, which reads them when it opens the display.
void name_program(const AppContext& context);

// The class and the icon of every window made from now on: once the toolkit
// has started (it sets its default class while it does), before the first
// window. An icon whose pixels do not match its size is left out.
void set_window_identity(const AppContext& context);

}  // namespace lumivane::shell
