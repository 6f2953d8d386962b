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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "audio/alsa_output.h"
#include "bench/thread_cpu.h"
#include "fixtures/alsa_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace alsa = lumivane::audio::alsa;
using lumivane::bench::task_cpu_seconds;
using lumivane::bench::task_named;
using lumivane::bench::task_run_seconds;
using lumivane::bench::tasks_of;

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
    tid = task_named(tasks_of(), alsa::kWorkerThreadName);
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
    const auto reading = task_cpu_seconds(tasks_of(), *tid);
    if (!reading) {
      ended = true;
      break;
    }
    cpu = task_run_seconds(tasks_of(), *tid).value_or(*reading);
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
