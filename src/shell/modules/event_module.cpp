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

using commands::keys;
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

commands::CommandAnswer listen(ModuleCall& m, const std::string& event, std::uint32_t handler) {
  return m.shell.event_listeners().listen(std::string(m.window_label), event, handler);
}

commands::CommandAnswer unlisten(ModuleCall& m, const std::string& event, std::uint32_t id) {
  m.shell.event_listeners().unlisten(m.window_label, event, id);
  return nullptr;
}

// emit and emit_to both reach every listener: the program has one page.
commands::CommandAnswer emit(ModuleCall& m, const std::string& event) {
  m.shell.emit(event, payload_of(m.call.arguments));
  return nullptr;
}

const std::array kCommands = {
    module_command("listen", keys(text_arg("event"), u32_arg("handler")), &listen),
    module_command("unlisten", keys(text_arg("event"), u32_arg("eventId")), &unlisten),
    module_command("emit", keys(text_arg("event")), &emit),
    module_command("emit_to", keys(text_arg("event")), &emit),
};

}  // namespace

std::unique_ptr<ShellModule> make_event_module() {
  return std::make_unique<TableModule>("event", kCommands);
}

}  // namespace lumivane::shell
