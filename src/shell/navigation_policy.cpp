#include "shell/navigation_policy.h"

#include <array>
#include <string>

#include "shell/ipc_message.h"
#include "support/text.h"

namespace lumivane::shell {
namespace {

// Only addresses another program is expected to show are handed over; a
// click on a file: or custom-scheme link must not launch arbitrary handlers.
bool desktop_may_open(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = ascii_lower(uri.substr(0, colon));
  constexpr std::array<std::string_view, 4> kSchemes = {"http", "https", "mailto", "tel"};
  for (const auto allowed : kSchemes) {
    if (scheme == allowed) return true;
  }
  return false;
}

}  // namespace

NavigationVerdict decide_navigation(const NavigationRequest& request) {
  if (origin_of(request.uri) == kAppOrigin) return NavigationVerdict::Use;
  const bool asked_by_user = request.user_gesture && (request.link_clicked || request.new_window);
  return asked_by_user && desktop_may_open(request.uri) ? NavigationVerdict::OpenExternally
                                                        : NavigationVerdict::Refuse;
}

}  // namespace lumivane::shell
