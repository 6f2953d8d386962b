#include "shell/window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <utility>

#include "shell/launch_timestamp.h"
#include "shell/page_zoom.h"
#include "shell/surface_colour.h"
#include "shell/window_fit.h"

namespace lumivane::shell {
namespace {

// The page is dark only. Asking the toolkit for its dark variant makes what
// GTK draws itself for the page dark too: a <select>'s pop-up list, context
// menus. The setting belongs to the process; every window here wants it.
void prefer_dark_toolkit_theme() {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

// The window's own background, behind the view until the view has drawn:
// the page's surface rather than the theme's window colour. The provider is
// the window's alone; it leaves other widgets to the theme.
void paint_surface_background(GtkWidget* window) {
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), kSurfaceWindowCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The work area of the monitor a new window opens on: the one under the
// pointer, where the toolkit centres a window too, else the primary or first
// one. {0, 0} when the display names no monitor.
PixelSize work_area_for_new_window(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.width, area.height};
}

// A size the configuration gives in the page's CSS pixels, in the window's
// own pixels: WebKit zooms the page by the screen's resolution (page_zoom.h),
// so the window takes that many more. Read when the window is sized; a later
// change of the resolution zooms the page and leaves the window as it is.
PixelSize window_pixels(GtkWidget* widget, double page_width, double page_height) {
  const double zoom = page_zoom(gdk_screen_get_resolution(gtk_widget_get_screen(widget)));
  return window_size_for_page({static_cast<int>(page_width), static_cast<int>(page_height)}, zoom);
}

// The smallest size the user may give the window; none when both are 0.
void set_minimum_size(GtkWindow* window, PixelSize minimum) {
  if (minimum.width <= 0 && minimum.height <= 0) return;
  GdkGeometry geometry{};
  geometry.min_width = minimum.width;
  geometry.min_height = minimum.height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// The configured size (the page's, zoomed), or as much of it as the
// monitor's work area holds, so that no part of the page (the buttons at its
// bottom) opens under a panel or off the screen. The minimum is clamped with
// it: the toolkit would otherwise grow the window back to the minimum, past
// the work area.
void size_to_work_area(GtkWidget* widget, const WindowConfig& config) {
  GtkWindow* window = GTK_WINDOW(widget);
  const WindowFit fit = fit_to_work_area(window_pixels(widget, config.width, config.height),
                                         window_pixels(widget, config.min_width, config.min_height),
                                         work_area_for_new_window(widget));
  gtk_window_set_default_size(window, fit.size.width, fit.size.height);
  set_minimum_size(window, fit.minimum);
}

// Once the window manager has framed the mapped window: when the frame (title
// bar, borders) makes it run past the work area, the window gives up that
// much of its size and is centred in the work area again. The frame's size
// is not known before the window manager has taken the window, so the size
// at creation could only leave room for the window itself.
void fit_frame_to_work_area(GtkWidget* widget, const WindowConfig& config) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) return;
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk_window);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  GtkWindow* window = GTK_WINDOW(widget);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  const int frame_width = std::max(0, frame.width - width);
  const int frame_height = std::max(0, frame.height - height);
  if ((frame_width == 0 && frame_height == 0) ||
      (frame.width <= area.width && frame.height <= area.height))
    return;
  const WindowFit fit =
      fit_to_work_area({width, height}, window_pixels(widget, config.min_width, config.min_height),
                       {area.width - frame_width, area.height - frame_height});
  set_minimum_size(window, fit.minimum);
  gtk_window_resize(window, fit.size.width, fit.size.height);
  // The position is the frame's top-left corner.
  gtk_window_move(window, area.x + (area.width - fit.size.width - frame_width) / 2,
                  area.y + (area.height - fit.size.height - frame_height) / 2);
}

}  // namespace

struct Window::Signals {
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    auto* self = static_cast<Window*>(data);
    WindowEvent event(WindowEventKind::CloseRequested);
    self->notify(event);
    return event.close_prevented() ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget* widget, gpointer data) noexcept {
    auto* self = static_cast<Window*>(data);
    g_signal_handlers_disconnect_by_data(widget, self);
    if (self->view_) g_signal_handlers_disconnect_by_data(self->view_.get(), self);
    self->window_ = nullptr;
    self->view_.reset();
    WindowEvent event(WindowEventKind::Destroyed);
    self->notify(event);
    if (self->hooks_.destroyed) self->hooks_.destroyed(*self);
  }

  // The first map only: later the size is the user's.
  static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) noexcept {
    auto* self = static_cast<Window*>(data);
    if (!std::exchange(self->frame_fitted_, true)) fit_frame_to_work_area(widget, self->config_);
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) noexcept {
    WindowEvent event(WindowEventKind::Focused);
    static_cast<Window*>(data)->notify(event);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) noexcept {
    WindowEvent event(WindowEventKind::Unfocused);
    static_cast<Window*>(data)->notify(event);
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) noexcept {
    auto* self = static_cast<Window*>(data);
    if (load_event == WEBKIT_LOAD_STARTED && self->hooks_.document_started)
      self->hooks_.document_started(*self);
  }
};

Window::Window(const WindowConfig& config, GObjectPtr<WebKitWebView> view, Hooks hooks)
    : config_(config), hooks_(std::move(hooks)), view_(std::move(view)) {
  prefer_dark_toolkit_theme();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  paint_surface_background(window_);
  gtk_window_set_title(window, config_.title.c_str());
  size_to_work_area(window_, config_);
  gtk_window_set_resizable(window, config_.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, config_.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window, config_.closable ? TRUE : FALSE);
  if (config_.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_.get()));

  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Signals::on_destroy), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(Signals::on_map), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(Signals::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(Signals::on_focus_out), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(Signals::on_load_changed), this);

  gtk_widget_show(GTK_WIDGET(view_.get()));
  if (config_.visible) {
    if (config_.focus) {
      gtk_window_present(window);
    } else {
      gtk_widget_show(window_);
    }
  }
}

Window::~Window() {
  if (window_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
  gtk_widget_destroy(std::exchange(window_, nullptr));
}

void Window::on_window_event(std::function<void(WindowEvent&)> listener) {
  listeners_.push_back(std::move(listener));
}

void Window::notify(WindowEvent& event) {
  // A listener may add another; index so the vector may grow meanwhile.
  for (std::size_t i = 0; i < listeners_.size(); ++i) listeners_[i](event);
}

void Window::show() {
  if (window_ != nullptr) gtk_widget_show(window_);
}

void Window::hide() {
  if (window_ != nullptr) gtk_widget_hide(window_);
}

void Window::minimize() {
  if (window_ != nullptr) gtk_window_iconify(GTK_WINDOW(window_));
}

void Window::set_focus() {
  if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
}

void Window::present_for_launch(const std::string& startup_id,
                                std::optional<std::int64_t> launch_time_us) {
  if (window_ == nullptr) return;
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_widget_realize(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  std::uint32_t time = startup_id_time(startup_id).value_or(0);
  if (time == 0 && launch_time_us && gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    const std::uint32_t server_now = gdk_x11_get_server_time(gdk_window);
    time = server_time_of_launch(server_now, *launch_time_us, g_get_real_time());
  }
  // The user time is set before the window is mapped again: a window
  // manager decides on the focus of a newly mapped window by it.
  if (time != 0 && gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window))
    gdk_x11_window_set_user_time(gdk_window, time);
  gtk_widget_show(window_);
  if (!startup_id.empty()) gtk_window_set_startup_id(window, startup_id.c_str());
  if (time != 0) {
    gtk_window_present_with_time(window, time);
  } else {
    gtk_window_present(window);
  }
}

bool Window::is_visible() const {
  return window_ != nullptr && gtk_widget_get_visible(window_) == TRUE;
}

void Window::close() {
  if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
}

void Window::destroy() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void Window::toggle_maximize() {
  if (window_ == nullptr) return;
  GtkWindow* window = GTK_WINDOW(window_);
  if (gtk_window_is_maximized(window) == TRUE) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

GtkWindow* Window::gtk_window() const { return window_ == nullptr ? nullptr : GTK_WINDOW(window_); }

WebKitWebView* Window::web_view() const { return window_ == nullptr ? nullptr : view_.get(); }

}  // namespace lumivane::shell
