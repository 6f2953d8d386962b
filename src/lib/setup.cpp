#include "lib/setup.h"

#include <fmt/format.h>

#include "commands/core_setup.h"
#include "lib/close_handler.h"
#include "support/log.h"
#include "support/panic.h"
#include "support/version.h"
#include "tray/tray.h"

namespace lumivane::app {

void setup(shell::Shell& shell) {
  commands::log_audio_probe();

  const auto data_dir = shell.app_data_dir();
  if (!data_dir) panic("Failed to get app data dir");
  // Storage, diagnostic log, the six shared states and the start-up sync,
  // which may already start the tone: before the close handler and the tray.
  if (auto ready = commands::setup_core_states(shell.states(), *data_dir); !ready)
    panic(fmt::format("Failed to initialize storage: {}", ready.error()));

  attach_close_handler(shell);

  if (auto tray = tray::create_tray(shell); !tray)
    panic(fmt::format("Failed to create tray: {}", tray.error()));

  log::info(
      "lumivane_lib",
      fmt::format("LumiVane v{} started successfully \u2014 auth: loopback server", kVersion));
}

}  // namespace lumivane::app
