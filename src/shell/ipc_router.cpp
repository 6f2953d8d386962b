#include "shell/ipc_router.h"

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <utility>

#include "shell/ipc_message.h"

namespace lumivane::shell {
namespace {

constexpr std::string_view kModulePrefix = "plugin:";

// Shared by every copy of one Reply; the last copy to go settles the call if
// nothing answered it.
class SettlingAnswer {
 public:
  SettlingAnswer(std::string command, AnswerSink sink)
      : command_(std::move(command)), sink_(std::move(sink)) {}
  SettlingAnswer(const SettlingAnswer&) = delete;
  SettlingAnswer& operator=(const SettlingAnswer&) = delete;
  ~SettlingAnswer() {
    if (sink_) sink_(std::unexpected(fmt::format("Command {} did not answer", command_)));
  }

  void deliver(commands::CommandAnswer answer) {
    if (auto sink = std::exchange(sink_, nullptr)) sink(std::move(answer));
  }

 private:
  std::string command_;
  AnswerSink sink_;
};

std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace

commands::Reply make_settling_reply(std::string command, AnswerSink sink) {
  auto holder = std::make_shared<SettlingAnswer>(std::move(command), std::move(sink));
  return commands::Reply(
      [holder](commands::CommandAnswer answer) { holder->deliver(std::move(answer)); });
}

IpcRouter::IpcRouter(const Permissions& permissions, std::string invoke_key, ModuleHandler modules,
                     ProgramHandler program)
    : permissions_(permissions),
      invoke_key_(std::move(invoke_key)),
      modules_(std::move(modules)),
      program_(std::move(program)) {}

void IpcRouter::route(std::string_view text, std::string_view page_uri,
                      std::string_view window_label, AnswerSink answer) const {
  auto message = parse_ipc_message(text);
  if (!message) {
    answer(std::unexpected(message.error()));
    return;
  }
  // A frame of another origin can reach the same handler while the main
  // frame still shows our page; only the key, which the injected script holds
  // for the program's own pages, tells the two apart.
  if (!invoke_key_matches(message->key, invoke_key_) || origin_of(page_uri) != kAppOrigin) {
    answer(std::unexpected(std::string(kForeignCallRefusal)));
    return;
  }

  const std::string name = message->cmd;
  commands::CommandCall call{name, std::move(message->args),
                             make_settling_reply(name, std::move(answer))};

  if (!name.starts_with(kModulePrefix)) {
    if (!program_(call)) call.reply.send(std::unexpected(not_found(name)));
    return;
  }

  // Only the pages of our own scheme get this far, so the caller is local.
  if (!permissions_.allows(name, window_label, /*local_origin=*/true)) {
    call.reply.send(std::unexpected(fmt::format("Command {} not allowed by ACL", name)));
    return;
  }
  const std::string_view rest = std::string_view(name).substr(kModulePrefix.size());
  const auto bar = rest.find('|');
  const bool handled = bar != std::string_view::npos &&
                       modules_(rest.substr(0, bar), rest.substr(bar + 1), call, window_label);
  if (!handled) call.reply.send(std::unexpected(not_found(name)));
}

}  // namespace lumivane::shell
