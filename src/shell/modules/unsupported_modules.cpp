// Modules whose commands the permission list grants but this shell does not
// offer: the program builds its tray and menus in code, and the page works
// with neither images nor resources. Each command answers that it is not
// supported, so a call fails at once instead of hanging.
#include <fmt/format.h>

#include <array>
#include <span>
#include <string>

#include "shell/modules/core_modules.h"

namespace lumivane::shell {
namespace {

class UnsupportedModule final : public ShellModule {
 public:
  UnsupportedModule(std::string_view name, std::span<const std::string_view> commands)
      : name_(name), commands_(commands) {}
  [[nodiscard]] std::string_view name() const override { return name_; }
  bool handle(std::string_view command, commands::CommandCall& call, Shell&,
              std::string_view) override {
    for (const std::string_view known : commands_) {
      if (known != command) continue;
      call.reply.send(
          std::unexpected(fmt::format("{}.{} is not supported by this shell", name_, command)));
      return true;
    }
    return false;
  }

 private:
  std::string_view name_;
  std::span<const std::string_view> commands_;
};

constexpr std::array<std::string_view, 5> kImage = {"from_bytes", "from_path", "new", "rgba",
                                                    "size"};
constexpr std::array<std::string_view, 22> kMenu = {"append",
                                                    "create_default",
                                                    "get",
                                                    "insert",
                                                    "is_checked",
                                                    "is_enabled",
                                                    "items",
                                                    "new",
                                                    "popup",
                                                    "prepend",
                                                    "remove",
                                                    "remove_at",
                                                    "set_accelerator",
                                                    "set_as_app_menu",
                                                    "set_as_help_menu_for_nsapp",
                                                    "set_as_window_menu",
                                                    "set_as_windows_menu_for_nsapp",
                                                    "set_checked",
                                                    "set_enabled",
                                                    "set_icon",
                                                    "set_text",
                                                    "text"};
constexpr std::array<std::string_view, 12> kTray = {"get_by_id",
                                                    "new",
                                                    "remove_by_id",
                                                    "set_icon",
                                                    "set_icon_as_template",
                                                    "set_icon_with_as_template",
                                                    "set_menu",
                                                    "set_show_menu_on_left_click",
                                                    "set_temp_dir_path",
                                                    "set_title",
                                                    "set_tooltip",
                                                    "set_visible"};
constexpr std::array<std::string_view, 1> kResources = {"close"};

}  // namespace

std::vector<std::unique_ptr<ShellModule>> make_unsupported_modules() {
  std::vector<std::unique_ptr<ShellModule>> modules;
  modules.push_back(std::make_unique<UnsupportedModule>("image", kImage));
  modules.push_back(std::make_unique<UnsupportedModule>("menu", kMenu));
  modules.push_back(std::make_unique<UnsupportedModule>("tray", kTray));
  modules.push_back(std::make_unique<UnsupportedModule>("resources", kResources));
  return modules;
}

}  // namespace lumivane::shell
