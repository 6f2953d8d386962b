#include "audio/diagnostic_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "support/unique_fd.h"
#include "support/version.h"

namespace lumivane::audio {
namespace {

// Writes the whole text, ignoring failures (a short write is retried).
void write_ignoring_errors(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

constexpr mode_t kNewFileMode = 0666;  // before the process umask

}  // namespace

void DiagnosticLog::restart(const std::filesystem::path& data_dir, const Clock& clock) {
  auto path = std::make_unique<const std::filesystem::path>(data_dir / kDiagnosticFileName);

  UniqueFd file(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode));
  if (file.valid()) {
    write_ignoring_errors(file.get(), fmt::format("=== LumiVane v{} started at {} ===\n", kVersion,
                                                  utc_timestamp(clock.now())));
  }

  // The path is kept even when the file could not be made: a later line may
  // still succeed once the directory becomes writable.
  const std::filesystem::path* expected = nullptr;
  if (path_.compare_exchange_strong(expected, path.get())) owned_path_ = std::move(path);
}

void DiagnosticLog::write(std::string_view message) const {
  const std::string line = fmt::format("[lumivane:audio] {}\n", message);
  write_ignoring_errors(STDERR_FILENO, line);

  const std::filesystem::path* path = path_.load();
  if (path == nullptr) return;
  UniqueFd file(::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kNewFileMode));
  if (file.valid()) write_ignoring_errors(file.get(), line);
}

std::optional<std::filesystem::path> DiagnosticLog::file() const {
  const std::filesystem::path* path = path_.load();
  if (path == nullptr) return std::nullopt;
  return *path;
}

DiagnosticLog& audio_diagnostic_log() {
  static DiagnosticLog log;
  return log;
}

void restart_audio_log(const std::filesystem::path& data_dir) {
  audio_diagnostic_log().restart(data_dir);
}

void audio_log(std::string_view message) { audio_diagnostic_log().write(message); }

}  // namespace lumivane::audio
