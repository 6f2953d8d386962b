// The output worker's CPU time on a device that fails under an open stream:
// lvfault (tests/fixtures) prepares without complaint and fails every
// position read while its descriptor stays ready. One stream is built on it
// and started; the worker thread's user + system time is read from
// /proc/self/task/<tid>/stat until the thread ends or the window closes.
//
// Prints: whether and when the stream gave up, the recoveries the device saw,
// the worker's CPU seconds and its share of one core over the time it lived.
//
//   alsa_recovery_cpu [window_seconds]   (default 5)

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>

#include "audio/alsa_output.h"
#include "fixtures/alsa_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace alsa = lumivane::audio::alsa;

// The task id of the thread named `name`, or none.
std::optional<std::string> task_named(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return entry.path().filename().string();
  }
  return std::nullopt;
}

// utime + stime of a task in seconds, or none once it is gone.
std::optional<double> task_cpu_seconds(const std::string& tid) {
  std::ifstream stat("/proc/self/task/" + tid + "/stat");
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
std::optional<double> task_run_seconds(const std::string& tid) {
  std::ifstream schedstat("/proc/self/task/" + tid + "/schedstat");
  unsigned long long run_ns = 0;
  // A kernel without scheduler statistics reports zero.
  if (!(schedstat >> run_ns) || run_ns == 0) return std::nullopt;
  return static_cast<double>(run_ns) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const double window_seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  auto fixture = lumivane::test::AlsaFixture::with_failing_position();

  std::atomic<int> errors{0};
  std::string last_error;
  std::atomic<std::int64_t> gave_up_ns{0};
  const auto started = Clock::now();
  std::optional<alsa::OutputStream> stream;
  {
    auto device = alsa::default_host().default_output_device();
    if (!device) {
      std::fprintf(stderr, "no device behind the fixture\n");
      return 1;
    }
    auto built = alsa::OutputStream::build(
        *device, 2, 48000, [](std::span<float> out) { std::fill(out.begin(), out.end(), 0.0f); },
        [&](const std::string& error) {
          last_error = error;
          gave_up_ns.store(
              std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count());
          errors.fetch_add(1);
        });
    if (!built) {
      std::fprintf(stderr, "cannot build the stream: %s\n", built.error().c_str());
      return 1;
    }
    stream.emplace(std::move(*built));
  }
  // The worker names itself once it runs.
  std::optional<std::string> tid;
  for (int tries = 0; !tid && tries < 100; ++tries) {
    tid = task_named("lumivane-alsa");
    if (!tid) std::this_thread::sleep_for(10ms);
  }
  if (!tid) {
    std::fprintf(stderr, "no output worker thread found\n");
    return 1;
  }
  const std::size_t configured = fixture->fault_prepare_times_ns().size();

  const auto play_started = Clock::now();
  if (!stream->play()) {
    std::fprintf(stderr, "cannot start the stream\n");
    return 1;
  }
  double cpu = 0.0;
  auto last_seen = play_started;
  bool ended = false;
  const auto deadline = play_started + std::chrono::duration<double>(window_seconds);
  while (Clock::now() < deadline) {
    const auto reading = task_cpu_seconds(*tid);
    if (!reading) {
      ended = true;
      break;
    }
    cpu = task_run_seconds(*tid).value_or(*reading);
    last_seen = Clock::now();
    std::this_thread::sleep_for(20ms);
  }
  const double lived = std::chrono::duration<double>(last_seen - play_started).count();
  stream.reset();
  const std::size_t recoveries = fixture->fault_prepare_times_ns().size() - configured;

  std::printf("output worker on a device whose position reads all fail (window %.1f s):\n",
              window_seconds);
  if (errors.load() > 0)
    std::printf("  gave up after:        %.3f s (%d report: %s)\n",
                static_cast<double>(gave_up_ns.load()) / 1e9, errors.load(), last_error.c_str());
  else
    std::printf("  gave up after:        never within the window (no report)\n");
  std::printf("  recoveries tried:     %zu\n", recoveries);
  std::printf("  worker thread:        %s after %.3f s\n", ended ? "ended" : "still running",
              lived);
  std::printf("  worker CPU time:      %.2f ms (%.2f%% of one core while it lived)\n", cpu * 1e3,
              lived > 0 ? 100.0 * cpu / lived : 0.0);
  return 0;
}
