#include "lib/run.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "commands/core_setup.h"
#include "commands/dispatcher.h"
#include "shell/app_context.h"
#include "shell/shell.h"

namespace lumivane::app {
namespace {

// A start-up failure the program cannot go on from: the message, then abort.
[[noreturn]] void panic(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

void setup(shell::Shell& app) {
  const auto data_dir = app.app_data_dir();
  if (!data_dir) panic("Failed to get app data dir");
  if (auto ready = commands::setup_core_states(app.states(), *data_dir); !ready)
    panic("Failed to initialize storage: " + ready.error());
}

bool dispatch(commands::CommandCall& call, shell::Shell& app) {
  return commands::dispatch_command(call, app.states(), app);
}

}  // namespace

int run(const RunOptions& options) {
  shell::ShellBuilder builder;
  builder.setup(&setup).invoke_handler(&dispatch);

  auto context = shell::build_app_context_on_startup_thread(shell::embedded_asset_table());
  if (!context) {
    if (context.error() == shell::StartupThreadError::cannot_create)
      panic("unable to create thread with 8MiB stack");
    std::fputs("the generated application context failed during creation\n", stderr);
    return 101;
  }

  auto code =
      builder.run(std::move(*context), shell::ShellOptions{.automation = options.automation});
  if (!code) panic("error while running the application: " + code.error());
  return *code;
}

}  // namespace lumivane::app
