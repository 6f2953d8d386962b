// The deep-link module: reports the link of the program's own scheme that the
// program was started with (the desktop entry passes it as an argument), or
// the one a later start in the same session handed over.
// Schemes are registered by installing the desktop entry, not at run time.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "shell/modules/module_table.h"
#include "shell/modules/program_modules.h"
#include "shell/shell.h"
#include "support/text.h"

namespace lumivane::shell {
namespace {

using Json = nlohmann::ordered_json;

commands::CommandAnswer registered_by_installing(ModuleCall& m) {
  return std::unexpected(fmt::format(
      "{} is not supported at run time; installing registers the scheme through the desktop entry",
      m.call.name));
}

const std::array kRegistration = {
    ModuleCommand{"register", &registered_by_installing},
    ModuleCommand{"unregister", &registered_by_installing},
    ModuleCommand{"is_registered", &registered_by_installing},
};

bool same_ascii_case_blind(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

class DeepLinkModule final : public ShellModule {
 public:
  explicit DeepLinkModule(std::optional<std::string> link) : given_(std::move(link)) {}

  [[nodiscard]] std::string_view name() const override { return "deep-link"; }

  // The schemes come from the configuration, which the shell holds only once
  // it runs; a link of any other scheme is not ours to report.
  void start(Shell& shell) override {
    const auto schemes = deep_link_schemes(shell.context().config);
    if (given_ && is_deep_link(*given_, schemes)) current_ = given_;
  }

  // A link opened while the program runs starts it again; that start hands
  // its arguments here, and its link becomes the current one.
  void later_start(Shell& shell, std::span<const std::string> args) override {
    if (auto link = deep_link_from_args(args, shell.context().config)) current_ = std::move(link);
  }

  bool handle(std::string_view command, commands::CommandCall& call, Shell& shell,
              std::string_view window_label) override {
    if (command == "get_current") {
      call.reply.send(current_ ? Json::array({*current_}) : Json(nullptr));
      return true;
    }
    return registration_.handle(command, call, shell, window_label);
  }

 private:
  std::optional<std::string> given_;
  std::optional<std::string> current_;
  TableModule registration_{"deep-link", kRegistration};
};

}  // namespace

std::vector<std::string> deep_link_schemes(const AppConfig& config) {
  std::vector<std::string> schemes;
  const Json::json_pointer pointer("/deep-link/desktop/schemes");
  if (!config.plugins.contains(pointer)) return schemes;
  const Json& list = config.plugins.at(pointer);
  if (!list.is_array()) return schemes;
  for (const Json& scheme : list) {
    if (scheme.is_string() && !scheme.get_ref<const std::string&>().empty())
      schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

bool is_deep_link(std::string_view link, std::span<const std::string> schemes) {
  return std::ranges::any_of(schemes, [link](const std::string& scheme) {
    return link.size() > scheme.size() && link[scheme.size()] == ':' &&
           same_ascii_case_blind(link.substr(0, scheme.size()), scheme);
  });
}

std::optional<std::string> deep_link_from_args(std::span<const std::string> args,
                                               const AppConfig& config) {
  if (args.empty()) return std::nullopt;
  const auto schemes = deep_link_schemes(config);
  for (const std::string& arg : args.subspan(1)) {
    if (is_deep_link(arg, schemes)) return arg;
  }
  return std::nullopt;
}

std::unique_ptr<ShellModule> make_deep_link_module(std::optional<std::string> current_link) {
  return std::make_unique<DeepLinkModule>(std::move(current_link));
}

}  // namespace lumivane::shell
