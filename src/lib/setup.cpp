#include "lib/setup.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/core_setup.h"
#include "lib/close_handler.h"
#include "shell/message_dialog.h"
#include "storage/storage_state.h"
#include "support/log.h"
#include "support/panic.h"
#include "support/version.h"
#include "tray/tray.h"

namespace lumivane::app {
namespace {

constexpr std::string_view kTarget = "lumivane_lib";

// The database cannot be opened (a directory or a file that is not a
// database stands where it belongs): told on standard error, in the log and
// in a dialog, since a program started from a menu has no terminal. The file
// is left for the user to keep; the program ends with status 1 once the
// dialog is answered, with nothing else of the set-up step done.
void report_unusable_database(shell::Shell& shell, const std::filesystem::path& database,
                              std::string_view error) {
  const std::string text = fmt::format("Failed to initialize storage: {}", error);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  log::error(kTarget, text);

  // The page cannot work without its states: only the dialog is shown.
  if (shell::Window* main = shell.window("main")) main->hide();
  shell::show_error_message(
      {.title = "LumiVane cannot start",
       .primary = "LumiVane cannot open its database",
       .secondary = fmt::format(
           "{} cannot be used as LumiVane's database ({}). It has been left as it is.\n\n"
           "Move it elsewhere or rename it to keep it, then start LumiVane again: a new, empty "
           "database is then made in its place, and the safety notice and the settings start "
           "afresh.",
           database.string(), error)},
      [&shell] { shell.exit(1); });
}

}  // namespace

void setup(shell::Shell& shell) {
  commands::log_audio_probe();

  const auto data_dir = shell.app_data_dir();
  if (!data_dir) panic("Failed to get app data dir");
  // Storage, diagnostic log, the six shared states and the start-up sync,
  // which may already start the tone: before the close handler and the tray.
  if (auto ready = commands::setup_core_states(shell.states(), *data_dir); !ready) {
    report_unusable_database(shell, *data_dir / storage::kDatabaseFileName, ready.error());
    return;
  }

  attach_close_handler(shell);

  if (auto tray = tray::create_tray(shell); !tray)
    panic(fmt::format("Failed to create tray: {}", tray.error()));

  log::info(kTarget, fmt::format("LumiVane v{} started successfully \u2014 auth: loopback server",
                                 kVersion));
}

}  // namespace lumivane::app
