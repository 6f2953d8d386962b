// Modules whose commands the permission list grants but this shell does not
// offer: the program builds its tray and menus in code, and the page works
// with neither images nor resources. Each command of the module's permission
// manifest answers that it is not supported, so a call fails at once instead
// of hanging. The commands are read from the manifests in the application
// record, so an edited manifest cannot leave this list behind.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

#include "shell/app_context.h"
#include "shell/modules/core_modules.h"
#include "shell/shell.h"

namespace lumivane::shell {
namespace {

// Whether the manifest of `module` has a permission that names `command`.
bool manifest_names(const Permissions& permissions, std::string_view module,
                    std::string_view command) {
  const auto manifest =
      std::ranges::find(permissions.manifests, module, &PermissionManifest::module);
  if (manifest == permissions.manifests.end()) return false;
  return std::ranges::any_of(manifest->permissions, [&](const Permission& permission) {
    return std::ranges::find(permission.allow, command) != permission.allow.end() ||
           std::ranges::find(permission.deny, command) != permission.deny.end();
  });
}

class UnsupportedModule final : public ShellModule {
 public:
  explicit UnsupportedModule(std::string_view name) : name_(name) {}
  [[nodiscard]] std::string_view name() const override { return name_; }
  bool handle(std::string_view command, commands::CommandCall& call, Shell& shell,
              std::string_view) override {
    if (!manifest_names(shell.context().permissions, name_, command)) return false;
    call.reply.send(
        std::unexpected(fmt::format("{}.{} is not supported by this shell", name_, command)));
    return true;
  }

 private:
  std::string_view name_;
};

constexpr std::array<std::string_view, 4> kUnsupported = {"image", "menu", "tray", "resources"};

}  // namespace

std::vector<std::unique_ptr<ShellModule>> make_unsupported_modules() {
  std::vector<std::unique_ptr<ShellModule>> modules;
  for (const std::string_view name : kUnsupported)
    modules.push_back(std::make_unique<UnsupportedModule>(name));
  return modules;
}

}  // namespace lumivane::shell
