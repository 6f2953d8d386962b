#include "lib/close_handler.h"

#include <chrono>

#include "shell/tray_icon.h"
#include "shell/xembed_tray.h"
#include "storage/preferences.h"
#include "storage/storage_state.h"
#include "support/log.h"
#include "tray/tray.h"

namespace lumivane::app {
namespace {

// The close button waits for this answer on the main thread; a watcher that
// takes longer is as good as none.
constexpr std::chrono::milliseconds kTrayHostQueryTimeout{250};

// Whether a close request should keep the program running. An unreadable
// preference table, or no storage at all, keeps it: closing would end the
// program, which is the harder outcome to undo.
bool close_keeps_running(commands::StateRegistry& states) {
  auto* storage = states.try_get<storage::StorageState>();
  if (storage == nullptr) return true;
  auto db = storage->connection().lock();
  const auto prefs = storage::get_prefs(*db);
  return !prefs || prefs->minimize_to_tray;
}

}  // namespace

void on_main_window_event(commands::AppHandle& app, commands::StateRegistry& states,
                          const TrayHostQuery& tray_host_present, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  if (!close_keeps_running(states)) return;  // the window closes, and with it the program
  event.prevent_close();
  commands::WindowHandle* window = tray::get_main_window(app);
  if (window == nullptr) return;
  if (tray_host_present()) {
    log::info("lumivane_lib", "[lumivane:audio] Minimized to tray");
    window->hide();
    return;
  }
  log::info("lumivane_lib", "[lumivane:audio] No system tray to hide in: minimized to the taskbar");
  window->minimize();
}

void attach_close_handler(shell::Shell& shell) {
  shell::Window* main = shell.window("main");
  if (main == nullptr) return;
  // The shell outlives its windows, so the listener may hold it and the
  // window (the listener goes with the window). An XEmbed tray on the
  // window's screen counts as a tray as a StatusNotifier host does: the
  // indicator shows its icon there when no host takes it. It is asked first,
  // as it costs no wait.
  main->on_window_event([&shell, main](shell::WindowEvent& event) {
    on_main_window_event(
        shell, shell.states(),
        [main] {
          return shell::xembed_tray_manager_present(main->gtk_window()) ||
                 shell::status_notifier_host_registered(kTrayHostQueryTimeout);
        },
        event);
  });
}

}  // namespace lumivane::app
