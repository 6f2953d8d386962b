#pragma once
// The program's tray: its menu, the tooltip, and the handlers of the menu and
// of the icon. Apart from quit, an item at most shows and focuses window
// "main" and then sends an event to the page, which turns it into the
// matching command; the tray itself acts on no native state.
//
// Threading: main thread only; the shell calls the handlers from its event
// loop. The handlers hold no state of their own.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "shell/shell.h"
#include "shell/tray_icon.h"

namespace lumivane::tray {

inline constexpr std::string_view kTooltip = "LumiVane \u2014 Context-Aware Binaural Beats";

// The events the tray sends to the page.
inline constexpr std::string_view kToggleEvent = "tray-toggle";
inline constexpr std::string_view kOverrideEvent = "override-context";
inline constexpr std::string_view kDiscomfortEvent = "discomfort-stop";
inline constexpr std::string_view kNavigateEvent = "navigate";

// The menu's ten top-level entries in display order, the override items in
// a submenu.
std::vector<shell::MenuEntry> tray_menu_entries();

// Builds the tray in the shell, which keeps it until the program ends.
// Returns the shell's error. An application without a default window icon is
// a fault of the build: it ends the process here.
std::expected<void, std::string> create_tray(shell::Shell& shell);

void on_tray_menu_event(commands::AppHandle& app, std::string_view id);
void on_tray_icon_event(commands::AppHandle& app, const shell::TrayIconEvent& event);

// Window "main", or nullptr.
commands::WindowHandle* get_main_window(commands::AppHandle& app);

// Send the event to every listener of the page, with `text` as a JSON string
// or with null.
void emit_text_event(commands::AppHandle& app, std::string_view event, std::string_view text);
void emit_unit_event(commands::AppHandle& app, std::string_view event);

}  // namespace lumivane::tray
