/*
 * Builds the tray selection name from the window's X screen number, interns it as an atom and
 * reports whether any client currently owns that selection.
 */
#include "shell/xembed_tray.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

namespace lumivane::shell {

bool xembed_tray_manager_present(GtkWindow* window) {
  if (window == nullptr) return false;
  GdkScreen* screen = gtk_window_get_screen(window);
  GdkDisplay* display = gdk_screen_get_display(screen);
  // The X calls below need an X11 display; every other backend reports no tray.
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  const std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), atom) != None;
}

}  // namespace lumivane::shell
