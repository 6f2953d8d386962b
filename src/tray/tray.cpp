#include "tray/tray.h"

#include <optional>
#include <utility>

#include "support/panic.h"

namespace lumivane::tray {
namespace {

using shell::MenuEntry;
using shell::MenuItem;
using shell::MenuSeparator;
using shell::Submenu;

constexpr std::string_view kMainWindow = "main";

MenuEntry item(std::string_view id, std::string_view label) {
  return MenuEntry{MenuItem{.id = std::string(id),
                            .label = std::string(label),
                            .enabled = true,
                            .accelerator = std::nullopt}};
}

MenuEntry separator() { return MenuEntry{MenuSeparator{}}; }

// The override items and the payload each sends.
struct Override {
  std::string_view id;
  std::string_view label;
  std::string_view context;
};

constexpr Override kOverrides[] = {
    {"override_focus", "\U0001F9E0 Focus (Beta 15 Hz)", "Focus"},
    {"override_relax", "\U0001F30A Relax (Alpha 10 Hz)", "Relax"},
    {"override_creative", "\U0001F3A8 Creative (Theta 6 Hz)", "Creative"},
    {"override_sleep", "\U0001F319 Sleep (Delta 2 Hz)", "Sleep"},
    {"override_meeting", "\U0001F507 Meeting-safe (Pause)", "Meeting"},
    {"override_off", "\u23F9 Turn Off", "Off"},
};

void show_and_focus(commands::WindowHandle& window) {
  window.show();
  window.set_focus();
}

}  // namespace

std::vector<MenuEntry> tray_menu_entries() {
  Submenu overrides{.label = "Override Context", .items = {}};
  for (const Override& o : kOverrides) overrides.items.push_back(item(o.id, o.label));

  std::vector<MenuEntry> entries;
  // The label is fixed; the item only names the program and does nothing.
  entries.push_back(item("context_label", "LumiVane \u2014 Waiting..."));
  entries.push_back(separator());
  entries.push_back(item("toggle", "\u25B6 Play/Pause"));
  entries.push_back(MenuEntry{std::move(overrides)});
  entries.push_back(separator());
  entries.push_back(item("discomfort", "\u26A0\uFE0F I feel unwell \u2014 Stop now"));
  entries.push_back(separator());
  entries.push_back(item("settings", "\u2699 Settings..."));
  entries.push_back(separator());
  entries.push_back(item("quit", "Quit LumiVane"));
  return entries;
}

std::expected<void, std::string> create_tray(shell::Shell& shell) {
  const shell::WindowIcon& icon = shell.context().default_window_icon;
  if (icon.rgba.empty()) panic("the application has no default window icon for the tray");
  // The shell owns the tray, and with it these handlers, so the reference
  // to the shell outlives every call.
  return shell.create_tray(shell::TraySpec{
      .icon = icon,
      .tooltip = std::string(kTooltip),
      .entries = tray_menu_entries(),
      .on_menu = [&shell](std::string_view id) { on_tray_menu_event(shell, id); },
      .on_icon = [&shell](const shell::TrayIconEvent& event) { on_tray_icon_event(shell, event); },
  });
}

void on_tray_menu_event(commands::AppHandle& app, std::string_view id) {
  // Quit needs no window: it works with the window hidden or gone.
  if (id == "quit") {
    app.exit(0);
    return;
  }

  const bool toggle = id == "toggle";
  const bool settings = id == "settings";
  const bool discomfort = id == "discomfort";
  const Override* override_item = nullptr;
  for (const Override& o : kOverrides) {
    if (o.id == id) override_item = &o;
  }
  if (!toggle && !settings && !discomfort && override_item == nullptr) return;

  commands::WindowHandle* window = get_main_window(app);
  if (window == nullptr) return;

  // Play/pause and settings bring the window forward before the page acts on
  // their event; the discomfort and override items act in the background.
  if (toggle) {
    show_and_focus(*window);
    emit_unit_event(app, kToggleEvent);
  } else if (settings) {
    show_and_focus(*window);
    emit_text_event(app, kNavigateEvent, "/settings");
  } else if (discomfort) {
    emit_unit_event(app, kDiscomfortEvent);
  } else {
    emit_text_event(app, kOverrideEvent, override_item->context);
  }
}

void on_tray_icon_event(commands::AppHandle& app, const shell::TrayIconEvent& event) {
  // A click counts on its release, and only with the left button.
  if (event.kind != shell::TrayIconEventKind::Click || event.button != shell::MouseButton::Left ||
      event.state != shell::MouseButtonState::Up)
    return;
  commands::WindowHandle* window = get_main_window(app);
  if (window == nullptr) return;
  if (window->is_visible()) {
    window->hide();
  } else {
    show_and_focus(*window);
  }
}

commands::WindowHandle* get_main_window(commands::AppHandle& app) {
  return app.get_window(kMainWindow);
}

void emit_text_event(commands::AppHandle& app, std::string_view event, std::string_view text) {
  app.emit(event, nlohmann::ordered_json(std::string(text)));
}

void emit_unit_event(commands::AppHandle& app, std::string_view event) {
  app.emit(event, nlohmann::ordered_json(nullptr));
}

}  // namespace lumivane::tray
