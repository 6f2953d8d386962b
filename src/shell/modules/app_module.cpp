// The app module: the application's identity as the configuration gives it.
#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <array>

#include "shell/modules/core_modules.h"
#include "shell/modules/module_table.h"
#include "shell/shell.h"

namespace lumivane::shell {
namespace {

commands::CommandAnswer version(ModuleCall& m) { return m.shell.context().config.version; }
commands::CommandAnswer name(ModuleCall& m) { return m.shell.context().config.product_name; }
commands::CommandAnswer identifier(ModuleCall& m) { return m.shell.context().config.identifier; }
// The program runs unpackaged; no bundle format applies.
commands::CommandAnswer bundle_type(ModuleCall&) { return nullptr; }
commands::CommandAnswer supports_multiple_windows(ModuleCall&) { return true; }
// The engine the pages run in, as WebKit reports its own version.
commands::CommandAnswer shell_version(ModuleCall&) {
  return fmt::format("webkit2gtk {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}
// Application-level listeners need nothing of the shell: the page's event
// listeners already get every event.
commands::CommandAnswer register_listener(ModuleCall&) { return nullptr; }

const std::array kCommands = {
    ModuleCommand{"version", &version},
    ModuleCommand{"name", &name},
    ModuleCommand{"identifier", &identifier},
    ModuleCommand{"bundle_type", &bundle_type},
    ModuleCommand{"supports_multiple_windows", &supports_multiple_windows},
    ModuleCommand{"shell_version", &shell_version},
    ModuleCommand{"register_listener", &register_listener},
    ModuleCommand{"remove_listener", &register_listener},
};

}  // namespace

std::unique_ptr<ShellModule> make_app_module() {
  return std::make_unique<TableModule>("app", kCommands);
}

}  // namespace lumivane::shell
