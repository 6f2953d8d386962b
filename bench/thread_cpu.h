#pragma once
// A thread's CPU time as the kernel keeps it under /proc, for the benches
// that follow one thread of a process (their own or another).

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace lumivane::bench {

// /proc/PID/task of a process; /proc/self/task for this one.
inline std::filesystem::path tasks_of(const std::string& pid = "self") {
  return std::filesystem::path("/proc") / pid / "task";
}

// The task id of the first thread of `tasks` named `name`, or none.
inline std::optional<std::string> task_named(const std::filesystem::path& tasks,
                                             const std::string& name) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return entry.path().filename().string();
  }
  return std::nullopt;
}

// utime + stime of a task in seconds, or none once it is gone.
inline std::optional<double> task_cpu_seconds(const std::filesystem::path& tasks,
                                              const std::string& tid) {
  std::ifstream stat(tasks / tid / "stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  // The command name may hold spaces; the fields after it are plain.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  // Fields 3..13 (state .. cmajflt), then utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) fields >> field;
  fields >> utime >> stime;
  if (!fields) return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The task's time on a CPU in seconds from schedstat (nanoseconds, finer
// than the clock ticks of stat), or none where the kernel does not keep it.
inline std::optional<double> task_run_seconds(const std::filesystem::path& tasks,
                                              const std::string& tid) {
  std::ifstream schedstat(tasks / tid / "schedstat");
  unsigned long long run_ns = 0;
  // A kernel without scheduler statistics reports zero.
  if (!(schedstat >> run_ns) || run_ns == 0) return std::nullopt;
  return static_cast<double>(run_ns) / 1e9;
}

}  // namespace lumivane::bench
