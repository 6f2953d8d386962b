#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "shell/surface_colour.h"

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

void set_icon(GtkWindow* window, const WindowIcon& icon) {
  const auto stride = static_cast<std::size_t>(icon.width) * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != stride * icon.height) return;
  // The pixbuf keeps its own copy: 4 KiB, and it frees the record from
  // having to outlive every toolkit reference to the icon.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(stride)));
  g_bytes_unref(bytes);
  gtk_window_set_icon(window, pixbuf.get());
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

Window::Window(const WindowConfig& config, const WindowIcon& icon, GObjectPtr<WebKitWebView> view,
               Hooks hooks)
    : config_(config), hooks_(std::move(hooks)), view_(std::move(view)) {
  prefer_dark_toolkit_theme();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  paint_surface_background(window_);
  gtk_window_set_title(window, config_.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config_.width),
                              static_cast<int>(config_.height));
  if (config_.min_width > 0 || config_.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(config_.min_width);
    geometry.min_height = static_cast<int>(config_.min_height);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config_.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, config_.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window, config_.closable ? TRUE : FALSE);
  if (config_.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_icon(window, icon);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_.get()));

  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Signals::on_destroy), this);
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
