#pragma once
// A private PipeWire for one test or benchmark, with both ALSA paths into
// it, and a recording of everything it plays.
//
// pipewire, wireplumber and pipewire-pulse run for the given HOME (their
// configuration under HOME/.config) and a runtime directory of the test's
// own (a SoundRuntime, e2e/sound_runtime.h: XDG_RUNTIME_DIR while the object
// lives, never the machine's /run/user). A pipewire.conf.d file defines the
// one output, a null sink taking 32-bit float stereo at 48 kHz; wireplumber
// looks for no devices (no ALSA cards, cameras or Bluetooth) and makes the
// null sink the default. Neither runs with real-time or raised priority. They
// need a session bus (DBUS_SESSION_BUS_ADDRESS): the private desktop's, or a
// SessionBus of the caller's.
//
// A program reaches the server through one of two ALSA paths (AlsaPath),
// each set up by a private copy of the machine's alsa.conf whose hook folder
// leaves out the distribution's pulse hook (it would make "default" the
// pulse plugin whenever pipewire-pulse runs) plus one file that makes
// "default" the plugin asked for: PipeWire's own (`type pipewire`, from the
// unpacked pipewire-alsa package, pipewire_alsa_plugins()) or ALSA's pulse
// plugin (`type pulse`) talking to pipewire-pulse. use_alsa_path() puts it in
// ALSA_CONFIG_PATH for programs started afterwards.
//
// start() starts pipewire, wireplumber and pipewire-pulse in that order,
// waits until pipewire-pulse names the null sink the default, then starts a
// recorder (a MonitorRecording, parec through pipewire-pulse) on its monitor
// and waits until it records; stop() ends the recorder, pipewire-pulse,
// wireplumber and pipewire in that order, each by its pid (ChildProcess),
// waiting for each. Let a PrivateDesktop own it (add_service), so it ends
// after the program and before the bus.
//
//   auto plugins = pipewire_alsa_plugins();
//   if (!plugins) GTEST_SKIP() << plugins.error();
//   auto& server = desktop.add_service(std::make_unique<PipeWireServer>(
//       desktop.work() / "pipewire", desktop.alsa().home(), *plugins));
//   server.start();
//   server.use_alsa_path(PipeWireServer::AlsaPath::PipeWirePlugin);

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "e2e/monitor_recording.h"
#include "e2e/program_fixture.h"
#include "e2e/sound_runtime.h"

namespace lumivane::test {

// The directory of PipeWire's ALSA plugins (libasound_module_pcm_pipewire.so
// and the ctl one), downloaded and unpacked into the build tree on first use
// (tests/e2e/fetch_pipewire_alsa.sh), or why it cannot be had.
[[nodiscard]] std::expected<std::filesystem::path, std::string> pipewire_alsa_plugins();

class PipeWireServer {
 public:
  static constexpr unsigned kRate = MonitorRecording::kRate;
  static constexpr unsigned kChannels = MonitorRecording::kChannels;

  enum class AlsaPath { PipeWirePlugin, PulsePlugin };

  // Lays out the server's configuration under `client_home`/.config, its
  // runtime directory and logs in `dir` (created), and the ALSA
  // configurations in `dir`/alsa, with PipeWire's plugins from `plugin_dir`
  // (none: only the pulse path); starts nothing.
  PipeWireServer(std::filesystem::path dir, std::filesystem::path client_home,
                 const std::optional<std::filesystem::path>& plugin_dir);
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;
  ~PipeWireServer();

  // Starts the three daemons and the recorder; throws with the logs when any
  // of it does not come.
  void start();
  // Ends the recorder and the daemons, last started first.
  void stop();

  // ALSA_CONFIG_PATH that makes `path` ALSA's "default"; throws for
  // PipeWire's plugin when the server was laid out without it.
  [[nodiscard]] std::string alsa_config_path(AlsaPath path) const;
  // Puts it in the environment, for programs started from now on, until the
  // next call or the server's end.
  void use_alsa_path(AlsaPath path);

  // The current run's recording; throws before the first start.
  [[nodiscard]] const MonitorRecording& recording() const;

  // What the daemons and the recorder wrote, for failure messages.
  [[nodiscard]] std::string logs() const;

 private:
  std::unique_ptr<ChildProcess> start_daemon(const std::string& name);

  std::filesystem::path dir_;
  std::filesystem::path client_home_;
  SoundRuntime runtime_;
  std::filesystem::path alsa_dir_;
  bool has_pipewire_plugin_;
  std::unique_ptr<ChildProcess> pipewire_;
  std::unique_ptr<ChildProcess> wireplumber_;
  std::unique_ptr<ChildProcess> pipewire_pulse_;
  std::unique_ptr<MonitorRecording> recording_;
  int runs_ = 0;
  std::optional<ScopedEnv> alsa_env_;
};

}  // namespace lumivane::test
