// The URL-opening module: hands an address to the desktop's default handler
// (the browser for the sign-in page) when it passes the address rule. It runs
// no programs of its own, so the commands that would are refused.
#include <fmt/format.h>
#include <gio/gio.h>
#include <re2/re2.h>

#include <array>
#include <string>

#include "commands/command_args.h"
#include "shell/gobject_ptr.h"
#include "shell/modules/module_table.h"
#include "shell/modules/program_modules.h"

namespace lumivane::shell {
namespace {

const RE2& address_rule() {
  // Built once and only read afterwards; RE2 is safe to share read-only.
  static const RE2 rule{re2::StringPiece(kOpenAddressRule.data(), kOpenAddressRule.size())};
  return rule;
}

commands::CommandAnswer open(ModuleCall&, const std::string& address) {
  if (const auto allowed = address_allowed(address); !allowed)
    return std::unexpected(allowed.error());

  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &raw_error) == FALSE) {
    const GErrorPtr error(raw_error);
    return std::unexpected(fmt::format("cannot open {}: {}", address,
                                       error ? error->message : "no handler could be started"));
  }
  return nullptr;
}

commands::CommandAnswer runs_no_programs(ModuleCall& m) {
  return std::unexpected(
      fmt::format("{} is not supported: this program starts no other programs", m.call.name));
}

const std::array kCommands = {
    module_command("open", commands::keys(commands::text_arg("path")), &open),
    ModuleCommand{"execute", &runs_no_programs},
    ModuleCommand{"spawn", &runs_no_programs},
    ModuleCommand{"kill", &runs_no_programs},
    ModuleCommand{"stdin_write", &runs_no_programs},
};

}  // namespace

std::expected<void, std::string> address_allowed(std::string_view address) {
  // The rule starts with ^, so a partial match is a match of a prefix.
  if (RE2::PartialMatch(re2::StringPiece(address.data(), address.size()), address_rule()))
    return {};
  return std::unexpected(
      fmt::format("refused to open {}: an address must match {}", address, kOpenAddressRule));
}

std::unique_ptr<ShellModule> make_shell_open_module() {
  return std::make_unique<TableModule>("shell", kCommands);
}

}  // namespace lumivane::shell
