#pragma once
// The user's work in front of the program: one window on the private X
// server, titled `title`, owned (_NET_WM_PID) by a process named
// `process_name`, and named the active window, as the program's detection
// reads it. Window and process last as long as this object.
//
//   FrontWindow editor(desktop.display_name(), "code", "main.cpp - Visual Studio Code");

#include <cstdint>
#include <string>
#include <string_view>

#include "fixtures/xvfb_fixture.h"

namespace lumivane::test {

class FrontWindow {
 public:
  FrontWindow(const std::string& display_name, const std::string& process_name,
              std::string_view title)
      : owner_(process_name), windows_(display_name) {
    const std::uint32_t window = windows_.create_window();
    windows_.set_net_wm_name(window, title);
    windows_.set_pid(window, static_cast<std::uint32_t>(owner_.pid()));
    windows_.set_active_window(window);
  }

 private:
  NamedProcess owner_;
  XWindowWriter windows_;
};

}  // namespace lumivane::test
