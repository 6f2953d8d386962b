// The logging module: gives the program's log a file in the application's log
// directory. The program writes its lines straight to the logging facility
// (support/log.h), which sends every level to standard output and, from here
// on, to that file; the page gets no way to add lines of its own.
#include <fmt/format.h>

#include <array>
#include <string>

#include "shell/modules/module_table.h"
#include "shell/modules/program_modules.h"
#include "shell/shell.h"
#include "support/log.h"

namespace lumivane::shell {
namespace {

constexpr std::string_view kTarget = "lumivane_shell";

commands::CommandAnswer log_line(ModuleCall&) {
  return std::unexpected(
      std::string("log.log is not supported: the page does not write to the program's log"));
}

const std::array kCommands = {ModuleCommand{"log", &log_line}};

class LogModule final : public ShellModule {
 public:
  [[nodiscard]] std::string_view name() const override { return "log"; }

  // Without a file the program still logs to standard output, so a failure
  // here is reported and start-up goes on.
  void start(Shell& shell) override {
    const auto dir = shell.app_log_dir();
    if (!dir) {
      log::warn(kTarget, fmt::format("no log file: {}", dir.error()));
      return;
    }
    if (const auto opened = open_program_log(*dir, shell.context().config); !opened)
      log::warn(kTarget, opened.error());
  }

  bool handle(std::string_view command, commands::CommandCall& call, Shell& shell,
              std::string_view window_label) override {
    return table_.handle(command, call, shell, window_label);
  }

 private:
  TableModule table_{"log", kCommands};
};

}  // namespace

std::filesystem::path log_file_path(const std::filesystem::path& log_dir, const AppConfig& config) {
  return log_dir / (config.product_name + ".log");
}

std::expected<std::filesystem::path, std::string> open_program_log(
    const std::filesystem::path& log_dir, const AppConfig& config) {
  std::filesystem::path file = log_file_path(log_dir, config);
  if (!log::open_file(file, log::kMaxFileBytes))
    return std::unexpected(fmt::format("cannot open the log file {}", file.string()));
  return file;
}

std::unique_ptr<ShellModule> make_log_module() { return std::make_unique<LogModule>(); }

}  // namespace lumivane::shell
