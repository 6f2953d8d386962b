#pragma once
// One top-level window of the shell with its web view, built from the
// configuration. Close requests go to the window-event listeners first, and
// any of them may keep the window open.
//
// Threading: main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "shell/app_context.h"
#include "shell/gobject_ptr.h"

// The toolkit types, declared as the toolkit headers declare them, so users of
// this header need no GTK include path.
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace lumivane::shell {

enum class WindowEventKind {
  CloseRequested,  // the user (or the page, or the program) asked to close the window
  Destroyed,       // the window is gone
  Focused,
  Unfocused,
};

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  [[nodiscard]] WindowEventKind kind() const { return kind_; }
  // For CloseRequested: the window stays open.
  void prevent_close() { close_prevented_ = true; }
  [[nodiscard]] bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

class Window final : public commands::WindowHandle {
 public:
  // What the shell learns of the window's life.
  struct Hooks {
    std::function<void(Window&)> destroyed;
    std::function<void(Window&)> document_started;  // the view began loading a new document
  };

  // Builds the window around `view` (sized, titled and placed from `config`,
  // its sizes in the page's CSS pixels, no larger than the work area of its
  // monitor) and shows it when the configuration says so. Its class and
  // icon are the program's (program_identity.h).
  Window(const WindowConfig& config, GObjectPtr<WebKitWebView> view, Hooks hooks);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() override;

  [[nodiscard]] std::string_view label() const { return config_.label; }
  [[nodiscard]] const WindowConfig& config() const { return config_; }
  void on_window_event(std::function<void(WindowEvent&)> listener);

  // commands::WindowHandle; each does nothing once the window is gone.
  void show() override;
  void hide() override;
  void minimize() override;
  void set_focus() override;
  [[nodiscard]] bool is_visible() const override;

  // Shows the window and brings it to the front for a later start of the
  // program: stamped with the time in the launcher's startup id, else with
  // the later start's launch time (real-time clock, microseconds), else as
  // set_focus() does. A startup id also ends the launcher's startup
  // notification.
  void present_for_launch(const std::string& startup_id,
                          std::optional<std::int64_t> launch_time_us);

  // Asks to close, as the window's close button does: the listeners decide.
  void close();
  // Closes without asking the listeners.
  void destroy();
  void toggle_maximize();

  [[nodiscard]] bool destroyed() const { return window_ == nullptr; }
  // nullptr once the window is gone.
  [[nodiscard]] GtkWindow* gtk_window() const;
  [[nodiscard]] WebKitWebView* web_view() const;

 private:
  struct Signals;  // the toolkit's callbacks, in window.cpp

  void notify(WindowEvent& event);

  WindowConfig config_;
  Hooks hooks_;
  GObjectPtr<WebKitWebView> view_;
  GtkWidget* window_ = nullptr;  // owned by the toolkit's list of top-levels until destroyed
  bool frame_fitted_ = false;    // the first map's frame was fitted to the work area
  std::vector<std::function<void(WindowEvent&)>> listeners_;
};

}  // namespace lumivane::shell
