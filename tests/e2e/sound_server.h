#pragma once
// A private PulseAudio sound server for one whole-program test, and a
// recording of everything it plays.
//
// The server runs in a runtime directory of the test's own (a SoundRuntime,
// e2e/sound_runtime.h) with one output, a null sink taking 32-bit float
// stereo at 48 kHz. The program finds it the way a user's program does:
// through ALSA's pulse plugin, which the distribution's configuration hook
// makes "default" while a server runs. The client configuration in the given
// HOME turns autospawn off, so nothing but this fixture starts a server.
//
// start() starts the server and a recorder (a MonitorRecording on the null
// sink's monitor), each run into a recording of its own, and opens the
// socket clients find only once the recorder records; stop() ends both with
// SIGTERM, and start() may follow again on the same socket. Both processes
// are ChildProcesses: ended by their pid when the fixture goes.
//
// Let a PrivateDesktop own it (add_service), so it ends after the program
// and before the desktop sweeps up what is left.
//
//   auto& server = desktop.add_service(
//       std::make_unique<SoundServer>(desktop.work() / "sound", desktop.alsa().home()));
//   server.start();
//   ... server.recording().recorded() ...

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "e2e/monitor_recording.h"
#include "e2e/program_fixture.h"
#include "e2e/sound_runtime.h"

namespace lumivane::test {

class SoundServer {
 public:
  static constexpr unsigned kRate = MonitorRecording::kRate;
  static constexpr unsigned kChannels = MonitorRecording::kChannels;

  // Lays out the server's files in `dir` (created) and the client
  // configuration in `client_home`/.config/pulse; starts nothing.
  SoundServer(std::filesystem::path dir, const std::filesystem::path& client_home);
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;
  ~SoundServer();

  // Starts the server and the recorder (on a socket of its own), waits
  // until it records, then opens the socket clients find and waits until it
  // takes connections. Throws with the logs when any of it does not come.
  void start();
  // Ends the recorder and the server (SIGTERM) and waits until both are gone.
  void stop();
  [[nodiscard]] bool running();
  // When the current run's socket for clients first took connections.
  [[nodiscard]] std::chrono::steady_clock::time_point up_since() const { return up_since_; }

  // The current run's recording (the last run's after a stop); throws
  // before the first start.
  [[nodiscard]] const MonitorRecording& recording() const;

  // What the server and the recorder wrote, for failure messages.
  [[nodiscard]] std::string logs() const;

 private:
  std::filesystem::path dir_;
  SoundRuntime runtime_;
  std::filesystem::path recorder_socket_;  // the recorder's own way in
  std::filesystem::path script_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<MonitorRecording> recording_;  // the current (or last) run's
  int runs_ = 0;
  std::chrono::steady_clock::time_point up_since_{};
};

}  // namespace lumivane::test
