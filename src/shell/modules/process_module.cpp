// The process module: the page's quit button ends the program through it.
#include <fmt/format.h>

#include <array>
#include <string>
#include <variant>

#include "commands/command_args.h"
#include "shell/modules/module_table.h"
#include "shell/modules/program_modules.h"
#include "shell/shell.h"
#include "support/json_reader.h"

namespace lumivane::shell {
namespace {

commands::CommandAnswer exit_program(ModuleCall& m) {
  const auto code = read_exit_code(m.call.arguments, m.call.name);
  if (!code) return std::unexpected(code.error());
  // exit() only asks the main loop to stop, so this answer is still sent;
  // the page may be gone before it reads it.
  m.shell.exit(*code);
  return nullptr;
}

// Starting a second copy of the program is left to the desktop.
commands::CommandAnswer restart(ModuleCall& m) {
  return std::unexpected(fmt::format("{} is not supported by this program", m.call.name));
}

const std::array kCommands = {
    ModuleCommand{"exit", &exit_program},
    ModuleCommand{"restart", &restart},
};

}  // namespace

std::expected<int, std::string> read_exit_code(const commands::CallArguments& arguments,
                                               std::string_view command) {
  // Only a JSON object without the key means "no code"; a byte payload or a
  // wrong value is an error, worded like every other argument error.
  if (const auto* json = std::get_if<nlohmann::ordered_json>(&arguments);
      json != nullptr && json->is_object() && !json->contains("code"))
    return 0;
  const auto code = commands::read_argument(
      arguments, command, commands::ArgKey<std::int32_t>{"code", &json::read_i32});
  if (!code) return std::unexpected(code.error());
  return *code;
}

std::unique_ptr<ShellModule> make_process_module() {
  return std::make_unique<TableModule>("process", kCommands);
}

}  // namespace lumivane::shell
