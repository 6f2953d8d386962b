// The window module: the calling page's window, its state as the toolkit
// reports it and the few actions the permission list grants. Sizes and
// positions are in physical pixels ({width, height}, {x, y}).
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <array>
#include <string>

#include "commands/command_args.h"
#include "shell/modules/core_modules.h"
#include "shell/modules/module_table.h"
#include "shell/shell.h"
#include "support/text.h"

namespace lumivane::shell {
namespace {

using Json = nlohmann::ordered_json;

// Multiplies logical toolkit sizes by the integer scale to give physical pixels. For example,
// 640×480 at scale 2 becomes {width: 1280, height: 960}.
Json size_json(int width, int height, int scale) {
  return Json{{"width", width * scale}, {"height", height * scale}};
}

Json position_json(int x, int y, int scale) { return Json{{"x", x * scale}, {"y", y * scale}}; }

// This is the widget's whole-number scale, which every size and position answer in this file is
// multiplied by.
int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// A window that is not yet realised has no GdkWindow. Its state is then empty, so is_minimized and
// is_fullscreen answer false.
GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

// Runs `query` on the calling window's toolkit window.
template <class Query>
commands::CommandAnswer with_window(ModuleCall& m, Query query) {
  // An error is passed through as the answer. Otherwise the query receives both the shell's Window
  // and its toolkit window, and the JSON it returns becomes the answer.
  const auto window = calling_window(m);
  if (!window) return std::unexpected(window.error());
  return query(**window, (*window)->gtk_window());
}

// A missing monitor becomes JSON null, which is what current_monitor and primary_monitor answer
// when the display reports none.
Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  // Uses the monitor's own scale rather than the calling window's, so each monitor is reported in
  // its own physical pixels.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  // The model string can be absent, in which case name is null rather than an empty string.
  const char* model = gdk_monitor_get_model(monitor);
  // size and position describe the whole monitor, while workArea is the part left after what the
  // desktop reserves.
  return Json{
      {"name", model != nullptr ? Json(model) : Json(nullptr)},
      {"size", size_json(area.width, area.height, scale)},
      {"position", position_json(area.x, area.y, scale)},
      {"workArea",
       {{"position", position_json(work.x, work.y, scale)},
        {"size", size_json(work.width, work.height, scale)}}},
      {"scaleFactor", static_cast<double>(scale)},
  };
}

GdkDisplay* display_of(GtkWindow* window) { return gtk_widget_get_display(GTK_WIDGET(window)); }

// ---- state queries ----------------------------------------------------------

commands::CommandAnswer title(ModuleCall& m) {
  // A window with no title answers an empty string, never null.
  return with_window(m, [](Window&, GtkWindow* w) -> Json {
    const char* text = gtk_window_get_title(w);
    return text != nullptr ? text : "";
  });
}

commands::CommandAnswer inner_size(ModuleCall& m) {
  return with_window(m, [](Window&, GtkWindow* w) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(w, &width, &height);
    return size_json(width, height, scale_of(w));
  });
}

commands::CommandAnswer outer_size(ModuleCall& m) {
  return with_window(m, [](Window&, GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    // An unrealised window has no frame, so the answer is 0×0.
    if (gdk == nullptr) return size_json(0, 0, 1);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return size_json(frame.width, frame.height, scale_of(w));
  });
}

commands::CommandAnswer inner_position(ModuleCall& m) {
  return with_window(m, [](Window&, GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    int x = 0;
    int y = 0;
    // When the window is not realised, the origin stays at (0, 0).
    if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
    return position_json(x, y, scale_of(w));
  });
}

commands::CommandAnswer outer_position(ModuleCall& m) {
  return with_window(m, [](Window&, GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkRectangle frame{};
    // The frame extents include the window manager's decorations, which is why this differs from
    // inner_position.
    if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
    return position_json(frame.x, frame.y, scale_of(w));
  });
}

commands::CommandAnswer scale_factor(ModuleCall& m) {
  return with_window(m,
                     [](Window&, GtkWindow* w) { return Json(static_cast<double>(scale_of(w))); });
}

commands::CommandAnswer is_visible(ModuleCall& m) {
  // Answers from the shell's own record of visibility rather than from a toolkit query.
  return with_window(m, [](Window& window, GtkWindow*) { return Json(window.is_visible()); });
}

commands::CommandAnswer is_focused(ModuleCall& m) {
  return with_window(m,
                     [](Window&, GtkWindow* w) { return Json(gtk_window_is_active(w) == TRUE); });
}

commands::CommandAnswer is_maximized(ModuleCall& m) {
  return with_window(
      m, [](Window&, GtkWindow* w) { return Json(gtk_window_is_maximized(w) == TRUE); });
}

commands::CommandAnswer is_minimized(ModuleCall& m) {
  return with_window(m, [](Window&, GtkWindow* w) {
    return Json((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  });
}

commands::CommandAnswer is_fullscreen(ModuleCall& m) {
  return with_window(m, [](Window&, GtkWindow* w) {
    return Json((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  });
}

commands::CommandAnswer is_resizable(ModuleCall& m) {
  return with_window(
      m, [](Window&, GtkWindow* w) { return Json(gtk_window_get_resizable(w) == TRUE); });
}

// Both conditions must hold: a window that cannot be resized is not reported as maximizable even
// when its configuration allows it.
commands::CommandAnswer is_maximizable(ModuleCall& m) {
  return with_window(m, [](Window& window, GtkWindow* w) {
    return Json(window.config().maximizable && gtk_window_get_resizable(w) == TRUE);
  });
}

commands::CommandAnswer is_minimizable(ModuleCall& m) {
  // Taken from the configuration alone; nothing is asked of the toolkit.
  return with_window(m,
                     [](Window& window, GtkWindow*) { return Json(window.config().minimizable); });
}

commands::CommandAnswer is_closable(ModuleCall& m) {
  return with_window(
      m, [](Window&, GtkWindow* w) { return Json(gtk_window_get_deletable(w) == TRUE); });
}

commands::CommandAnswer is_decorated(ModuleCall& m) {
  return with_window(
      m, [](Window&, GtkWindow* w) { return Json(gtk_window_get_decorated(w) == TRUE); });
}

commands::CommandAnswer is_enabled(ModuleCall& m) {
  return with_window(m, [](Window&, GtkWindow* w) {
    return Json(gtk_widget_get_sensitive(GTK_WIDGET(w)) == TRUE);
  });
}

// The shell never keeps a window above others, and the toolkit offers no
// query for what a window manager may have done.
commands::CommandAnswer is_always_on_top(ModuleCall& m) {
  // The answer is a constant false.
  return with_window(m, [](Window&, GtkWindow*) { return Json(false); });
}

commands::CommandAnswer theme(ModuleCall& m) {
  return with_window(m, [](Window&, GtkWindow* w) {
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w));
    gboolean prefer_dark = FALSE;
    char* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme_name, nullptr);
    // g_object_get hands back an owned copy of the string property, so it is copied here before
    // g_free. A missing name counts as empty.
    const std::string name = theme_name != nullptr ? theme_name : "";
    g_free(theme_name);
    // The name together with the dark preference decides the answer; see window_theme below.
    return Json(window_theme(prefer_dark == TRUE, name));
  });
}

commands::CommandAnswer get_all_windows(ModuleCall& m) {
  Json labels = Json::array();
  // Needs no calling window and lists every window's label in the shell's order.
  for (Window* window : m.shell.windows()) labels.push_back(window->label());
  return labels;
}

commands::CommandAnswer cursor_position(ModuleCall& m) {
  return with_window(m, [](Window&, GtkWindow* w) {
    // If there is no seat or no pointer, the position stays at (0, 0).
    GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0;
    int y = 0;
    // The pointer position is in screen coordinates, not relative to the window, and is scaled by
    // the calling window's factor.
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    return position_json(x, y, scale_of(w));
  });
}

// ---- monitors ---------------------------------------------------------------

commands::CommandAnswer current_monitor(ModuleCall& m) {
  return with_window(m, [](Window&, GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    // Before the window is realised there is nothing to locate it by, so the answer is null.
    return gdk != nullptr ? monitor_json(gdk_display_get_monitor_at_window(display_of(w), gdk))
                          : Json(nullptr);
  });
}

commands::CommandAnswer primary_monitor(ModuleCall& m) {
  return with_window(m, [](Window&, GtkWindow* w) {
    // The display may have no primary monitor set; monitor_json then answers null.
    return monitor_json(gdk_display_get_primary_monitor(display_of(w)));
  });
}

commands::CommandAnswer available_monitors(ModuleCall& m) {
  return with_window(m, [](Window&, GtkWindow* w) {
    GdkDisplay* display = display_of(w);
    Json monitors = Json::array();
    // The monitors are indexed from 0 to n-1 in the display's order, and each entry may be null if
    // a lookup fails.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return monitors;
  });
}

commands::CommandAnswer monitor_from_point(ModuleCall& m, float x, float y) {
  return with_window(m, [&](Window&, GtkWindow* w) {
    // The physical point is turned back into logical coordinates by dividing by the calling
    // window's scale and truncating. For example, x = 1919.5 at scale 2 looks up 959.
    const float scale = static_cast<float>(scale_of(w));
    return monitor_json(gdk_display_get_monitor_at_point(display_of(w), static_cast<int>(x / scale),
                                                         static_cast<int>(y / scale)));
  });
}

// ---- actions on the calling window ------------------------------------------

commands::CommandAnswer close(ModuleCall& m) {
  // Goes through the close request, so the program may keep the window.
  return with_window(m, [](Window& window, GtkWindow*) {
    // Answers null straight away, whether or not the window actually closes.
    window.close();
    return Json(nullptr);
  });
}

commands::CommandAnswer hide(ModuleCall& m) {
  return with_window(m, [](Window& window, GtkWindow*) {
    // Answers null whether or not the window was already hidden.
    window.hide();
    return Json(nullptr);
  });
}

commands::CommandAnswer show(ModuleCall& m) {
  return with_window(m, [](Window& window, GtkWindow*) {
    // Answers null whether or not the window was already shown.
    window.show();
    return Json(nullptr);
  });
}

commands::CommandAnswer set_focus(ModuleCall& m) {
  return with_window(m, [](Window& window, GtkWindow*) {
    // Answers null; the shell's Window decides how focus is requested.
    window.set_focus();
    return Json(nullptr);
  });
}

commands::CommandAnswer internal_toggle_maximize(ModuleCall& m) {
  return with_window(m, [](Window& window, GtkWindow*) {
    // A window configured as not maximizable is left as it is, but the call still succeeds with
    // null.
    if (window.config().maximizable) window.toggle_maximize();
    return Json(nullptr);
  });
}

// Android and iOS notions with no meaning on this desktop.
commands::CommandAnswer activity_name(ModuleCall&) {
  // Fails at once with a fixed message rather than returning an empty value.
  return std::unexpected(std::string("window.activity_name is not supported by this shell"));
}
commands::CommandAnswer scene_identifier(ModuleCall&) {
  // Fails at once with a fixed message, the same as activity_name.
  return std::unexpected(std::string("window.scene_identifier is not supported by this shell"));
}

// monitor_from_point is the only entry here that takes arguments. It reads x and y as 32-bit
// floats; every other command ignores its arguments.
const std::array kCommands = {
    ModuleCommand{"activity_name", &activity_name},
    ModuleCommand{"available_monitors", &available_monitors},
    ModuleCommand{"close", &close},
    ModuleCommand{"current_monitor", &current_monitor},
    ModuleCommand{"cursor_position", &cursor_position},
    ModuleCommand{"get_all_windows", &get_all_windows},
    ModuleCommand{"hide", &hide},
    ModuleCommand{"inner_position", &inner_position},
    ModuleCommand{"inner_size", &inner_size},
    ModuleCommand{"internal_toggle_maximize", &internal_toggle_maximize},
    ModuleCommand{"is_always_on_top", &is_always_on_top},
    ModuleCommand{"is_closable", &is_closable},
    ModuleCommand{"is_decorated", &is_decorated},
    ModuleCommand{"is_enabled", &is_enabled},
    ModuleCommand{"is_focused", &is_focused},
    ModuleCommand{"is_fullscreen", &is_fullscreen},
    ModuleCommand{"is_maximizable", &is_maximizable},
    ModuleCommand{"is_maximized", &is_maximized},
    ModuleCommand{"is_minimizable", &is_minimizable},
    ModuleCommand{"is_minimized", &is_minimized},
    ModuleCommand{"is_resizable", &is_resizable},
    ModuleCommand{"is_visible", &is_visible},
    module_command("monitor_from_point",
                   commands::keys(commands::f32_arg("x"), commands::f32_arg("y")),
                   &monitor_from_point),
    ModuleCommand{"outer_position", &outer_position},
    ModuleCommand{"outer_size", &outer_size},
    ModuleCommand{"primary_monitor", &primary_monitor},
    ModuleCommand{"scale_factor", &scale_factor},
    ModuleCommand{"scene_identifier", &scene_identifier},
    ModuleCommand{"set_focus", &set_focus},
    ModuleCommand{"show", &show},
    ModuleCommand{"theme", &theme},
    ModuleCommand{"title", &title},
};

}  // namespace

// Dark when the dark preference is set or when the lower-cased theme name contains "dark". For
// example, "Adwaita-Dark" gives dark, while "Adwaita" without the preference gives light.
std::string_view window_theme(bool prefer_dark, std::string_view theme_name) {
  return prefer_dark || ascii_lower(theme_name).find("dark") != std::string::npos ? "dark"
                                                                                  : "light";
}

// "window" is the module name that calls are routed to this table by.
std::unique_ptr<ShellModule> make_window_module() {
  return std::make_unique<TableModule>("window", kCommands);
}

}  // namespace lumivane::shell
