#pragma once
// The program's logging facility. Each line reads
//   [2026-03-01][09:05:07][lumivane_lib::audio][ERROR] message
// in UTC, on standard output and, once a file is set, in a log file that is
// rotated at 40,000 bytes keeping no older file. All levels are written.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace lumivane::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// Upper-case level name as it appears in a line: TRACE, DEBUG, INFO, WARN, ERROR.
std::string_view level_name(Level level);

inline constexpr std::size_t kMaxFileBytes = 40'000;

// Adds the rotating file at `file` (its directory is created when missing),
// in place of any file opened before. The file is appended to; when a line
// would take it past max_bytes it is emptied first. Returns false when the
// file cannot be opened; standard output still works.
bool open_file(const std::filesystem::path& file, std::size_t max_bytes = kMaxFileBytes);

// Stops writing to the file of open_file, if any.
void close_file();

// Writes the console lines to standard error instead of standard output, for
// programs whose standard output carries data of their own.
void use_stderr();

// Every line is written and flushed before write returns; safe from any thread.

void write(Level level, std::string_view target, std::string_view message);

inline void trace(std::string_view target, std::string_view message) {
  write(Level::Trace, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
  write(Level::Debug, target, message);
}
inline void info(std::string_view target, std::string_view message) {
  write(Level::Info, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
  write(Level::Warn, target, message);
}
inline void error(std::string_view target, std::string_view message) {
  write(Level::Error, target, message);
}

// The underlying logger. Change its sinks only through add_sink and
// remove_sink, which keep lines from being written while the list changes.
std::shared_ptr<spdlog::logger> logger();

// Attaches a further sink (tests read lines back this way); it gets the
// program's line layout.
void add_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace lumivane::log
