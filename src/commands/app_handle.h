#pragma once
// What commands and handlers need of the running application, without the
// window toolkit: events to the page, exit, and the main window.
//
// Threading: every call is made on the main thread.

#include <nlohmann/json.hpp>
#include <string_view>

namespace lumivane::commands {

class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  // Iconifies the window: it leaves the screen but stays in the taskbar (or
  // the desktop's overview), from where the user brings it back.
  virtual void minimize() = 0;
  virtual void set_focus() = 0;
  [[nodiscard]] virtual bool is_visible() const = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends the event to every listener of the page.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Asks the event loop to end; the process then exits with `code`.
  virtual void exit(int code) = 0;
  // The window with this label ("main"), or nullptr.
  [[nodiscard]] virtual WindowHandle* get_window(std::string_view label) = 0;
};

}  // namespace lumivane::commands
