// The output thread's CPU time through the two ALSA paths of a PipeWire
// desktop, side by side in one run: a private PipeWire (pipewire, wireplumber,
// pipewire-pulse with a null sink; tests/e2e/pipewire_server.h), reached by
// PipeWire's own ALSA plugin (Debian's pipewire-alsa, fetched and unpacked
// into the build tree) and by ALSA's pulse plugin through pipewire-pulse.
//
// Each run starts the command harness (lumivane-ipc) once per path, sets the
// Coding override, waits until the tone reaches the null sink and reads the
// output thread's (lumivane-alsa) time on a CPU over a window while playing;
// then Pause (toggle_playback; the paused engine keeps its stream) and the
// same window again. Runs alternate between the paths.
//
// Prints each run's figures and, per path, the median of the runs as a share
// of one core, playing and paused. Reports only: whatever fails is said and
// the program still ends with status 0.
//
//   pipewire_cpu [window_seconds] [runs]   (default 5 s, 3 runs)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/alsa_output.h"
#include "bench/thread_cpu.h"
#include "e2e/pipewire_server.h"
#include "e2e/program_fixture.h"
#include "e2e/waiting.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/temp_dir.h"
#include "harness/harness_process.h"

namespace {

using namespace std::chrono_literals;
using lumivane::test::Json;
using lumivane::test::PipeWireServer;
using AlsaPath = PipeWireServer::AlsaPath;

// The tone glides in after a start, and out after a pause (its fade); the
// window begins this long after either.
constexpr auto kSettle = 1s;
constexpr auto kToneLimit = 30s;

struct PathFigures {
  const char* label;
  AlsaPath path;
  std::vector<double> playing = {};  // % of one core, one per run
  std::vector<double> paused = {};
};

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// The thread's share of one core over `window`, from its schedstat (or stat).
double share_over(const std::filesystem::path& tasks, const std::string& tid,
                  std::chrono::duration<double> window) {
  using lumivane::bench::task_cpu_seconds;
  using lumivane::bench::task_run_seconds;
  const auto read = [&] {
    const auto run = task_run_seconds(tasks, tid);
    const auto cpu = run ? run : task_cpu_seconds(tasks, tid);
    if (!cpu) throw std::runtime_error("the output thread ended");
    return *cpu;
  };
  const double before = read();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const double after = read();
  const std::chrono::duration<double> lived = std::chrono::steady_clock::now() - started;
  return 100.0 * (after - before) / lived.count();
}

// One run on one path: {playing, paused} in % of one core.
std::pair<double, double> measure(PipeWireServer& server, AlsaPath path,
                                  const std::filesystem::path& dir,
                                  std::chrono::duration<double> window) {
  server.use_alsa_path(path);
  std::filesystem::create_directories(dir);
  lumivane::test::HarnessProcess harness(dir / "data", dir / "stderr");
  const auto fail = [&](const std::string& what) {
    throw std::runtime_error(what + "\n" + harness.stderr_text());
  };
  const std::size_t from = server.recording().recorded_count();
  const Json coding =
      harness.answer(R"({"cmd": "set_manual_override", "args": {"contextType": "coding"}})");
  if (coding != Json({{"ok", "Coding"}})) fail("the Coding override answered " + coding.dump());
  if (!server.recording().wait_for_tone(from, kToneLimit)) fail("no tone reached the null sink");

  // The tone seen may still be the previous run's last buffers; the
  // thread is this run's own.
  const auto tasks = lumivane::bench::tasks_of(std::to_string(harness.pid()));
  std::optional<std::string> tid;
  lumivane::test::wait_until(
      [&] {
        return (tid = lumivane::bench::task_named(tasks, lumivane::audio::alsa::kWorkerThreadName))
            .has_value();
      },
      kToneLimit);
  if (!tid) fail("no output thread (lumivane-alsa)");
  std::this_thread::sleep_for(kSettle);
  const double playing = share_over(tasks, *tid, window);

  const Json paused = harness.answer(R"({"cmd": "toggle_playback"})");
  if (paused != Json({{"ok", false}})) fail("Pause answered " + paused.dump());
  std::this_thread::sleep_for(kSettle);
  const double paused_share = share_over(tasks, *tid, window);

  harness.close_input();
  harness.wait_exit();
  return {playing, paused_share};
}

}  // namespace

int main(int argc, char** argv) {
  const double window_seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::chrono::duration<double> window(window_seconds);
  try {
    // Everything in a world of the bench's own: HOME, the runtime
    // directory, the session bus the daemons need; no X display.
    lumivane::test::OrphanSweeper sweeper;
    auto alsa = lumivane::test::AlsaFixture::with_system_config();
    lumivane::test::ScopedEnv no_display("DISPLAY", std::nullopt);
    lumivane::test::TempDir work;
    lumivane::test::SessionBus bus(work / "bus.log");
    const auto plugins = lumivane::test::pipewire_alsa_plugins();
    if (!plugins) {
      std::printf("pipewire_cpu: nothing measured: %s\n", plugins.error().c_str());
      return 0;
    }
    PipeWireServer server(work / "pipewire", alsa->home(), *plugins);
    server.start();

    PathFigures figures[] = {
        {"PipeWire's ALSA plugin (type pipewire)", AlsaPath::PipeWirePlugin},
        {"pulse plugin to pipewire-pulse (type pulse)", AlsaPath::PulsePlugin}};
    for (int run = 1; run <= runs; ++run) {
      for (auto& path : figures) {
        const auto dir = work / ("run-" + std::to_string(run) + "-" +
                                 (path.path == AlsaPath::PipeWirePlugin ? "pipewire" : "pulse"));
        try {
          const auto [playing, paused] = measure(server, path.path, dir, window);
          std::printf("run %d, %s: playing %.2f %%, paused %.2f %%\n", run, path.label, playing,
                      paused);
          path.playing.push_back(playing);
          path.paused.push_back(paused);
        } catch (const std::exception& error) {
          std::printf("run %d, %s: no figures: %s\n", run, path.label, error.what());
        }
        std::fflush(stdout);
      }
    }

    std::printf(
        "output thread (lumivane-alsa) CPU, %% of one core, median of the runs (%.1f s windows), "
        "Coding tone into PipeWire's null sink:\n",
        window_seconds);
    std::printf("  %-46s %10s %10s %5s\n", "path", "playing", "paused", "runs");
    for (const auto& path : figures)
      std::printf("  %-46s %8.2f %% %8.2f %% %5zu\n", path.label, median(path.playing),
                  median(path.paused), path.playing.size());
    const double pulse_playing = median(figures[1].playing);
    const double pulse_paused = median(figures[1].paused);
    if (pulse_playing > 0 && pulse_paused > 0)
      std::printf("  %-46s %8.1f x %8.1f x\n", "ratio (PipeWire's plugin / pulse plugin)",
                  median(figures[0].playing) / pulse_playing,
                  median(figures[0].paused) / pulse_paused);
  } catch (const std::exception& error) {
    std::printf("pipewire_cpu: nothing measured: %s\n", error.what());
  }
  return 0;
}
