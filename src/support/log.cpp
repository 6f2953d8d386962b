#include "support/log.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

namespace lumivane::log {
namespace {

// spdlog's own level names are lower case and say "warning", so the level is
// part of the message text and the pattern gives only the UTC date and time.
constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S]%v";

std::unique_ptr<spdlog::formatter> line_formatter() {
  return std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc);
}

spdlog::level::level_enum spdlog_level(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
  }
  return spdlog::level::err;
}

// The process's one logging facility. spdlog's logger does not guard its
// sink list, so `mutex` is held both to write and to change the list.
struct Facility {
  std::mutex mutex;
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<spdlog::sinks::sink> console;
  std::shared_ptr<spdlog::sinks::sink> file;

  Facility() {
    console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    console->set_formatter(line_formatter());
    logger = std::make_shared<spdlog::logger>("lumivane", console);
    logger->set_level(spdlog::level::trace);
    // Log volume is small; a crash must not lose the lines before it.
    logger->flush_on(spdlog::level::trace);
  }

  // Caller holds `mutex`.
  void detach(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    auto& sinks = logger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  }
};

// Never destroyed: threads that are not joined (the sign-in server's) may
// still write a line while the process exits, after static destructors ran.
Facility& facility() {
  static Facility* const instance = new Facility;
  return *instance;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "ERROR";
}

bool open_file(const std::filesystem::path& file, std::size_t max_bytes) {
  if (max_bytes == 0) return false;  // spdlog cannot rotate at zero bytes
  std::error_code ignored;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);

  std::shared_ptr<spdlog::sinks::sink> sink;
  try {
    // No older files kept: at the size limit spdlog reopens the file
    // truncated instead of renaming it to a numbered copy.
    sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), max_bytes, 0);
  } catch (const std::exception&) {
    return false;
  }
  sink->set_formatter(line_formatter());

  Facility& f = facility();
  std::lock_guard lock(f.mutex);
  if (f.file) f.detach(f.file);
  f.file = sink;
  f.logger->sinks().push_back(std::move(sink));
  return true;
}

void close_file() {
  Facility& f = facility();
  std::lock_guard lock(f.mutex);
  if (!f.file) return;
  f.detach(f.file);
  f.file.reset();
}

void use_stderr() {
  auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  err->set_formatter(line_formatter());
  Facility& f = facility();
  std::lock_guard lock(f.mutex);
  f.detach(f.console);
  f.console = err;
  f.logger->sinks().push_back(std::move(err));
}

void write(Level level, std::string_view target, std::string_view message) {
  std::string line;
  line.reserve(target.size() + message.size() + 10);
  line += '[';
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;

  Facility& f = facility();
  std::lock_guard lock(f.mutex);
  // This overload takes the text as it is; braces in it are not a format.
  f.logger->log(spdlog_level(level), spdlog::string_view_t(line.data(), line.size()));
}

std::shared_ptr<spdlog::logger> logger() { return facility().logger; }

void add_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  sink->set_formatter(line_formatter());
  Facility& f = facility();
  std::lock_guard lock(f.mutex);
  f.logger->sinks().push_back(sink);
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  Facility& f = facility();
  std::lock_guard lock(f.mutex);
  f.detach(sink);
}

}  // namespace lumivane::log
