#include "lib/run.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "commands/dispatcher.h"
#include "lib/setup.h"
#include "shell/app_context.h"
#include "shell/modules/program_modules.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "storage/storage_state.h"
#include "support/log.h"
#include "support/panic.h"

namespace lumivane::app {
namespace {

constexpr std::string_view kTarget = "lumivane_lib";

bool dispatch(commands::CommandCall& call, shell::Shell& app) {
  return commands::dispatch_command(call, app.states(), app);
}

// Whether `flag` stands among the arguments after the program's name.
bool has_flag(std::span<const std::string> args, std::string_view flag) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == flag) return true;
  }
  return false;
}

// A later start in the session: the user asked for the program, so its
// window comes to the front, also from the tray. Not while the set-up step
// has stopped at an unusable database: its dialog is what the user must see,
// not the page without its states.
// It is presented with the later start's own startup id or launch time, so
// that window managers which prevent focus stealing let it come forward.
void bring_forward(shell::Shell& shell, const shell::LaterStartRequest& request) {
  if (shell.states().try_get<storage::StorageState>() == nullptr) return;
  if (shell::Window* main = shell.window("main"))
    main->present_for_launch(request.startup_id, request.launch_time_us);
}

}  // namespace

int run(std::span<const std::string> args) {
  shell::ShellBuilder builder;

  // The main thread only waits meanwhile: the record is built on a thread
  // of its own with an 8 MiB stack and handed back.
  auto context = shell::build_app_context_on_startup_thread(shell::embedded_asset_table());
  if (!context) {
    if (context.error() == shell::StartupThreadError::cannot_create)
      panic("unable to create thread with 8MiB stack");
    std::fputs("the generated application context panicked during creation\n", stderr);
    return 101;
  }

  // One program per session: a later start hands its command line (a link
  // opened from a browser among it) to the running one and ends here,
  // before any database, sound device or window of its own.
  auto claim = shell::claim_instance(context->config.identifier, args);
  if (const auto* handed = std::get_if<shell::HandedOver>(&claim)) {
    log::info(kTarget,
              "[lumivane:startup] LumiVane already runs in this session; the command "
              "line went to it");
    return handed->status;
  }
  if (const auto* failed = std::get_if<shell::HandOverFailed>(&claim)) {
    // The running program holds the session's name but does not take the
    // command line (it is stopped, or its loop hangs): waiting on would hang
    // this start too.
    if (failed->timed_out) {
      std::fputs("LumiVane is already running but does not answer\n", stderr);
    } else {
      std::fputs(fmt::format("LumiVane is already running but did not take the command line: {}\n",
                             failed->reason)
                     .c_str(),
                 stderr);
    }
    return 1;
  }
  if (std::holds_alternative<shell::SessionBusUnanswered>(claim)) {
    // Whether another start runs cannot be learnt, and what else of the
    // program uses the session bus (the tray) would wait on it too: this
    // start ends rather than hang, the first start as well as a later one.
    std::fputs("LumiVane cannot start: the session bus does not answer\n", stderr);
    return 1;
  }
  std::optional<std::string> unchecked_reason;  // why this start skips the one-instance check
  if (const auto* unclaimed = std::get_if<shell::NoSessionInstance>(&claim))
    unchecked_reason = unclaimed->reason;
  if (auto* primary = std::get_if<std::unique_ptr<shell::PrimaryInstance>>(&claim))
    builder.instance(std::move(*primary), &bring_forward);

  // The deep-link module needs the configured scheme to pick the link out
  // of the arguments, so the modules are registered once the record exists;
  // none of them runs before the main loop.
  builder.plugin(shell::make_log_module())
      .plugin(shell::make_shell_open_module())
      .plugin(shell::make_notification_module())
      .plugin(shell::make_process_module())
      .plugin(shell::make_updater_module())
      .plugin(shell::make_deep_link_module(shell::deep_link_from_args(args, context->config)))
      // The log file is open by the set-up step, so the line lands there too.
      .setup([unchecked_reason](shell::Shell& shell) {
        if (unchecked_reason)
          log::warn(kTarget, fmt::format("[lumivane:startup] no session bus name ({}); this start "
                                         "runs on its own, without the one-instance check",
                                         *unchecked_reason));
        setup(shell);
      })
      .invoke_handler(&dispatch);

  auto code = builder.run(std::move(*context),
                          shell::ShellOptions{.automation = has_flag(args, "--automation")});
  if (!code) panic("error while running the application: " + code.error());
  return *code;
}

}  // namespace lumivane::app
