#pragma once
// Texts the whole-program tests look for, as the program and its page show
// them: one place, so a test never looks for a text the program no longer
// writes while another test still finds it.

#include <string_view>

namespace lumivane::test {

// The main window's title on the X server.
inline constexpr std::string_view kWindowManagerTitle = "LumiVane";
// The gate's first heading, the same on a first start and after a new version.
inline constexpr std::string_view kNoticeHeading = "\u26A0\uFE0F Critical Safety Warning";
inline constexpr std::string_view kAgree = "I Agree \u2014 Continue";
// The gate's two boxes, by the start of their labels, and its text region.
inline constexpr std::string_view kReadBox = "I have read and understood";
inline constexpr std::string_view kConditionsBox = "I confirm I do not have";
inline constexpr std::string_view kNoticeRegion = "Safety information";
// The tray's stop item.
inline constexpr std::string_view kDiscomfortItem = "\u26A0\uFE0F I feel unwell \u2014 Stop now";
// The editor window the tests stage in front, and the beat the main view
// shows for it.
inline constexpr std::string_view kEditorTitle = "main.cpp - Visual Studio Code";
inline constexpr std::string_view kBetaBadge = "\u26A1 15 Hz Beta";

}  // namespace lumivane::test
