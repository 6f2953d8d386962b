// The updater module. This build carries the update settings of the
// configuration (where to look, which key signs the packages) but never
// checks, downloads or installs an update: it makes no network request, and
// each of its commands answers so.
#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>

#include "shell/modules/module_table.h"
#include "shell/modules/program_modules.h"
#include "shell/shell.h"
#include "support/json_reader.h"
#include "support/log.h"

namespace lumivane::shell {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kTarget = "lumivane_shell";

commands::CommandAnswer updates_disabled(ModuleCall& m) {
  return std::unexpected(
      fmt::format("{} is not supported: updates are not enabled in this build", m.call.name));
}

const std::array kCommands = {
    ModuleCommand{"check", &updates_disabled},
    ModuleCommand{"download", &updates_disabled},
    ModuleCommand{"install", &updates_disabled},
    ModuleCommand{"download_and_install", &updates_disabled},
};

class UpdaterModule final : public ShellModule {
 public:
  [[nodiscard]] std::string_view name() const override { return "updater"; }

  void start(Shell& shell) override {
    auto settings = read_updater_settings(shell.context().config);
    if (!settings) {
      log::warn(kTarget, fmt::format("updater settings: {}", settings.error()));
      return;
    }
    settings_ = std::move(*settings);
  }

  bool handle(std::string_view command, commands::CommandCall& call, Shell& shell,
              std::string_view window_label) override {
    return table_.handle(command, call, shell, window_label);
  }

 private:
  // Kept for a build that acts on updates; nothing reads it in this one.
  std::optional<UpdaterSettings> settings_;
  TableModule table_{"updater", kCommands};
};

std::expected<std::vector<std::string>, std::string> read_texts(const Json& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<std::string> texts;
  for (const Json& item : value) {
    auto text = json::read_string(item);
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace

std::expected<UpdaterSettings, std::string> read_updater_settings(const AppConfig& config) {
  const auto entry = config.plugins.find("updater");
  if (entry == config.plugins.end())
    return std::unexpected(std::string("the configuration has no updater settings"));
  UpdaterSettings settings;
  const json::FieldReader fields[] = {
      json::field("endpoints", settings.endpoints, &read_texts),
      json::field("pubkey", settings.pubkey, &json::read_string),
  };
  if (auto read = json::read_record(*entry, "UpdaterSettings", fields); !read)
    return std::unexpected(read.error());
  return settings;
}

std::unique_ptr<ShellModule> make_updater_module() { return std::make_unique<UpdaterModule>(); }

}  // namespace lumivane::shell
