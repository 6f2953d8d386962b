#pragma once
// The audio engine's diagnostic trace: every line goes to standard error and,
// once the file is known, is appended to lumivane-diag.log in the data
// directory. The file is started afresh with a header at every launch.
//
// Threading: write() may run on the main thread and on an audio output thread
// at once. It takes no lock: each call opens its own handle and writes its
// line with one write(2), appending at the file's current end. Every failure
// is ignored: the trace must never disturb the caller.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/time.h"

namespace lumivane::audio {

inline constexpr std::string_view kDiagnosticFileName = "lumivane-diag.log";

class DiagnosticLog {
 public:
  DiagnosticLog() = default;
  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;

  // Truncates (or creates) <data_dir>/lumivane-diag.log, writes the header
  // line, and makes that path the file of every later line. The path is set
  // once: a later call still starts its file, but lines keep going to the
  // first path.
  void restart(const std::filesystem::path& data_dir, const Clock& clock = system_clock());

  // "[lumivane:audio] <message>\n" to standard error, then to the file.
  void write(std::string_view message) const;

  [[nodiscard]] std::optional<std::filesystem::path> file() const;

 private:
  std::unique_ptr<const std::filesystem::path> owned_path_;
  std::atomic<const std::filesystem::path*> path_{nullptr};
};

// The process's diagnostic log, used by the engine and the beat selection.
DiagnosticLog& audio_diagnostic_log();

// Restarts the process's diagnostic log in the data directory.
void restart_audio_log(const std::filesystem::path& data_dir);

// Writes one line to the process's diagnostic log.
void audio_log(std::string_view message);

}  // namespace lumivane::audio
