#include "lib/close_handler.h"

#include "storage/preferences.h"
#include "storage/storage_state.h"
#include "support/log.h"
#include "tray/tray.h"

namespace lumivane::app {
namespace {

// Whether a close request should hide the window. An unreadable preference
// table, or no storage at all, keeps the window: closing would end the
// program, which is the harder outcome to undo.
bool should_minimize(commands::StateRegistry& states) {
  auto* storage = states.try_get<storage::StorageState>();
  if (storage == nullptr) return true;
  auto db = storage->connection().lock();
  const auto prefs = storage::get_prefs(*db);
  return !prefs || prefs->minimize_to_tray;
}

}  // namespace

void on_main_window_event(commands::AppHandle& app, commands::StateRegistry& states,
                          shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  if (!should_minimize(states)) return;  // the window closes, and with it the program
  event.prevent_close();
  commands::WindowHandle* window = tray::get_main_window(app);
  if (window == nullptr) return;
  log::info("lumivane_lib", "[lumivane:audio] Minimized to tray");
  window->hide();
}

void attach_close_handler(shell::Shell& shell) {
  shell::Window* main = shell.window("main");
  if (main == nullptr) return;
  // The shell outlives its windows, so the listener may hold it.
  main->on_window_event(
      [&shell](shell::WindowEvent& event) { on_main_window_event(shell, shell.states(), event); });
}

}  // namespace lumivane::app
