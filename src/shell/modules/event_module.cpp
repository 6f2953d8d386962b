// The event module: the page registers its callbacks for named events, and
// may send events of its own to every listener.
#include <array>

#include "commands/command_args.h"
#include "shell/event_listeners.h"
#include "shell/modules/core_modules.h"
#include "shell/modules/module_table.h"
#include "shell/shell.h"

namespace lumivane::shell {
namespace {

using commands::read_argument;
using commands::text_arg;
using Json = nlohmann::ordered_json;

constexpr commands::ArgKey<std::uint32_t> u32_arg(std::string_view name) {
  return {name, &json::read_u32};
}

// The optional payload member; an event without one carries null.
Json payload_of(const commands::CallArguments& arguments) {
  const auto* object = std::get_if<Json>(&arguments);
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto found = object->find("payload");
  return found == object->end() ? Json(nullptr) : *found;
}

commands::CommandAnswer listen(ModuleCall& m) {
  const auto event = read_argument(m.call.arguments, m.call.name, text_arg("event"));
  if (!event) return std::unexpected(event.error());
  const auto handler = read_argument(m.call.arguments, m.call.name, u32_arg("handler"));
  if (!handler) return std::unexpected(handler.error());
  return m.shell.event_listeners().listen(std::string(m.window_label), *event, *handler);
}

commands::CommandAnswer unlisten(ModuleCall& m) {
  const auto event = read_argument(m.call.arguments, m.call.name, text_arg("event"));
  if (!event) return std::unexpected(event.error());
  const auto id = read_argument(m.call.arguments, m.call.name, u32_arg("eventId"));
  if (!id) return std::unexpected(id.error());
  m.shell.event_listeners().unlisten(m.window_label, *event, *id);
  return nullptr;
}

// emit and emit_to both reach every listener: the program has one page.
commands::CommandAnswer emit(ModuleCall& m) {
  const auto event = read_argument(m.call.arguments, m.call.name, text_arg("event"));
  if (!event) return std::unexpected(event.error());
  m.shell.emit(*event, payload_of(m.call.arguments));
  return nullptr;
}

constexpr std::array kCommands = {
    ModuleCommand{"listen", &listen},
    ModuleCommand{"unlisten", &unlisten},
    ModuleCommand{"emit", &emit},
    ModuleCommand{"emit_to", &emit},
};

}  // namespace

std::unique_ptr<ShellModule> make_event_module() {
  return std::make_unique<TableModule>("event", kCommands);
}

}  // namespace lumivane::shell
