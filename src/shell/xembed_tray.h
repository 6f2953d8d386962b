#pragma once
// Whether an XEmbed system tray (a panel's notification area, as tint2 and
// older panels have) is there on a window's screen: some client owns the
// selection _NET_SYSTEM_TRAY_S<screen>. The indicator library falls back to
// such a tray when no StatusNotifier host shows indicators, so a window
// hidden there can be brought back from its icon.
//
// Threading: main thread only, with the toolkit initialised.

// Declared as the toolkit declares it, so users of this header need no GTK
// include path.
typedef struct _GtkWindow GtkWindow;

namespace lumivane::shell {

// False for a null window or a display that is not X11. Asks the X server
// once (a round trip); it never waits on another client.
[[nodiscard]] bool xembed_tray_manager_present(GtkWindow* window);

}  // namespace lumivane::shell
