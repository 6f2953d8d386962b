#pragma once
// What the window does with a navigation: our own pages load; every other
// address is kept out of the window (frames included), and one the user
// asked for by clicking goes to the desktop's default handler instead.
//
// Threading: pure.

#include <string_view>

namespace lumivane::shell {

enum class NavigationVerdict { Use, Refuse, OpenExternally };

struct NavigationRequest {
  std::string_view uri;
  bool new_window = false;    // a request for a new window (target=_blank, window.open)
  bool link_clicked = false;  // the user followed a link
  bool user_gesture = false;  // started by a click or a key press
};

NavigationVerdict decide_navigation(const NavigationRequest& request);

}  // namespace lumivane::shell
