#include "e2e/pipewire_server.h"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "e2e/waiting.h"
#include "fixtures/temp_dir.h"

#ifndef LUMIVANE_FETCH_PIPEWIRE_ALSA
#error "LUMIVANE_FETCH_PIPEWIRE_ALSA must name tests/e2e/fetch_pipewire_alsa.sh"
#endif
#ifndef LUMIVANE_PIPEWIRE_ALSA_DIR
#error "LUMIVANE_PIPEWIRE_ALSA_DIR must name where the build tree keeps pipewire-alsa"
#endif

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;

// Limits that only guard against hangs on a loaded machine.
constexpr auto kFetchLimit = 180s;
constexpr auto kServerStartLimit = 20s;
constexpr auto kRecorderStartLimit = 20s;
constexpr auto kPactlLimit = 10s;

constexpr const char* kSinkName = "lvnull";
// The machine's ALSA configuration, copied with its hook folders replaced.
constexpr const char* kSystemAlsaConf = "/usr/share/alsa/alsa.conf";
// What the distribution's pulse hook calls: it makes "default" the pulse
// plugin whenever a pulse server answers, pipewire-pulse included.
constexpr const char* kPulseDefaultHook = "conf_pulse_hook_load_if_running";

// The null sink, in the format the recording reads back.
std::string null_sink_conf() {
  return fmt::format(R"(context.objects = [
  {{ factory = adapter
    args = {{
      factory.name = support.null-audio-sink
      node.name = "{}"
      node.description = "Test sink"
      media.class = "Audio/Sink"
      audio.format = "F32LE"
      audio.rate = {}
      audio.channels = {}
      audio.position = [ FL FR ]
      monitor.channel-volumes = true
      object.linger = true
    }}
  }}
]
)",
                     kSinkName, PipeWireServer::kRate, PipeWireServer::kChannels);
}

// The last line of a text, without its line end.
std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const auto start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

// A private copy of one of the machine's hook folders: links to its files,
// leaving out the pulse default hook.
void copy_hook_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(from, error)) {
    if (entry.path().extension() != ".conf") continue;
    const auto target = std::filesystem::canonical(entry.path(), error);
    if (error || read_file(target).find(kPulseDefaultHook) != std::string::npos) continue;
    std::filesystem::create_symlink(target, to / entry.path().filename());
  }
}

// The machine's alsa.conf with every hook folder it loads (a quoted path
// ending in conf.d) replaced by a private copy under `dir`.
std::string private_alsa_conf(const std::filesystem::path& dir) {
  const std::string system = read_file(kSystemAlsaConf);
  const std::regex folder(R"re("(/[^"]*conf\.d)")re");
  std::string copied;
  int folders = 0;
  auto rest = system.cbegin();
  for (std::sregex_iterator it(system.begin(), system.end(), folder), end; it != end; ++it) {
    const std::filesystem::path own = dir / ("hooks-" + std::to_string(++folders));
    copy_hook_folder((*it)[1].str(), own);
    copied.append(rest, (*it)[0].first);
    copied += fmt::format("\"{}\"", own.string());
    rest = (*it)[0].second;
  }
  copied.append(rest, system.cend());
  if (folders == 0)
    throw std::runtime_error(std::string(kSystemAlsaConf) + " names no hook folder to replace");
  return copied;
}

std::string pipewire_plugin_conf(const std::filesystem::path& plugin_dir) {
  return fmt::format(R"(pcm_type.pipewire {{
  lib "{}"
}}
ctl_type.pipewire {{
  lib "{}"
}}
pcm.!default {{
  type pipewire
}}
ctl.!default {{
  type pipewire
}}
)",
                     (plugin_dir / "libasound_module_pcm_pipewire.so").string(),
                     (plugin_dir / "libasound_module_ctl_pipewire.so").string());
}

constexpr const char* kPulsePluginConf = R"(pcm.!default {
  type pulse
}
ctl.!default {
  type pulse
}
)";

}  // namespace

std::expected<std::filesystem::path, std::string> pipewire_alsa_plugins() {
  const TempDir work;
  const auto log = work / "fetch.log";
  ChildProcess fetch({LUMIVANE_FETCH_PIPEWIRE_ALSA, LUMIVANE_PIPEWIRE_ALSA_DIR}, log);
  const auto status = fetch.wait_for_exit(kFetchLimit);
  const std::string output = read_file(log);
  if (!status) return std::unexpected("fetching pipewire-alsa did not end in time:\n" + output);
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return std::unexpected("PipeWire's ALSA plugin cannot be had:\n" + output);
  // The script's last line names the plugins' directory.
  return std::filesystem::absolute(last_line(output));
}

PipeWireServer::PipeWireServer(std::filesystem::path dir, std::filesystem::path client_home,
                               const std::optional<std::filesystem::path>& plugin_dir)
    : dir_(std::move(dir)),
      client_home_(std::move(client_home)),
      runtime_(dir_ / "runtime", client_home_),
      alsa_dir_(dir_ / "alsa"),
      has_pipewire_plugin_(plugin_dir.has_value()) {
  const auto config = client_home_ / ".config";
  std::filesystem::create_directories(config / "pipewire" / "pipewire.conf.d");
  write_text(config / "pipewire" / "pipewire.conf.d" / "50-test-sink.conf", null_sink_conf());
  // The null sink is the only device: no sound cards, cameras or Bluetooth.
  std::filesystem::create_directories(config / "wireplumber" / "main.lua.d");
  write_text(config / "wireplumber" / "main.lua.d" / "51-no-devices.lua",
             "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
             "libcamera_monitor.enabled = false\n");
  std::filesystem::create_directories(config / "wireplumber" / "bluetooth.lua.d");
  write_text(config / "wireplumber" / "bluetooth.lua.d" / "51-no-devices.lua",
             "bluez_monitor.enabled = false\n");

  std::filesystem::create_directories(alsa_dir_);
  write_text(alsa_dir_ / "alsa.conf", private_alsa_conf(alsa_dir_));
  if (plugin_dir) write_text(alsa_dir_ / "pipewire-plugin.conf", pipewire_plugin_conf(*plugin_dir));
  write_text(alsa_dir_ / "pulse-plugin.conf", kPulsePluginConf);
}

PipeWireServer::~PipeWireServer() { stop(); }

std::unique_ptr<ChildProcess> PipeWireServer::start_daemon(const std::string& name) {
  std::vector<std::string> argv;
  // No real-time or raised priority on a shared machine: without
  // CAP_SYS_NICE (which root has) the daemons' real-time module cannot raise
  // their threads; rtkit is out of reach with the system bus.
  if (::geteuid() == 0) argv = {"setpriv", "--bounding-set=-sys_nice", "--inh-caps=-sys_nice"};
  // Their configuration and state in the test's HOME only; no system bus
  // (rtkit, logind, BlueZ) and no X display (the bell module).
  for (std::string arg :
       {std::string("env"), std::string("-u"), std::string("DISPLAY"), std::string("-u"),
        std::string("PIPEWIRE_CONFIG_DIR"), "HOME=" + client_home_.string(),
        "XDG_CONFIG_HOME=" + (client_home_ / ".config").string(),
        "XDG_STATE_HOME=" + (client_home_ / ".local" / "state").string(),
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir_ / "no-system-bus").string(), name})
    argv.push_back(std::move(arg));
  return std::make_unique<ChildProcess>(argv, dir_ / (name + ".log"));
}

void PipeWireServer::start() {
  if (pipewire_) throw std::logic_error("PipeWire already runs");
  ++runs_;
  const auto fail = [&](const std::string& what) {
    const std::string log = logs();
    stop();
    throw std::runtime_error(what + "\n" + log);
  };
  const auto comes_up = [&](ChildProcess& process, const std::filesystem::path& socket) {
    return wait_until([&] { return takes_connections(socket) || !process.running(); },
                      kServerStartLimit) &&
           process.running();
  };

  pipewire_ = start_daemon("pipewire");
  if (!comes_up(*pipewire_, runtime_.dir() / "pipewire-0")) fail("pipewire did not come up");
  wireplumber_ = start_daemon("wireplumber");
  pipewire_pulse_ = start_daemon("pipewire-pulse");
  const auto pulse_socket = runtime_.dir() / "pulse" / "native";
  if (!comes_up(*pipewire_pulse_, pulse_socket)) fail("pipewire-pulse did not come up");

  // The session manager is at work once it has made the null sink the
  // default, which is also where a client's stream goes.
  const std::string server_address = "unix:" + pulse_socket.string();
  const auto answer = dir_ / "default-sink.txt";
  const bool sink_chosen = wait_until(
      [&] {
        std::filesystem::remove(answer);
        ChildProcess pactl({"pactl", "--server=" + server_address, "get-default-sink"}, answer);
        pactl.wait_for_exit(kPactlLimit);
        return last_line(read_file(answer)) == kSinkName || !wireplumber_->running();
      },
      kServerStartLimit);
  if (!sink_chosen || !wireplumber_->running())
    fail("wireplumber did not make the null sink the default");

  recording_ = std::make_unique<MonitorRecording>(
      server_address, std::string(kSinkName) + ".monitor",
      dir_ / ("recording-" + std::to_string(runs_) + ".raw"), dir_ / "recorder.log");
  if (!recording_->wait_until_recording(kRecorderStartLimit)) fail("the recorder did not record");
}

void PipeWireServer::stop() {
  if (recording_) recording_->stop();
  for (auto* daemon : {&pipewire_pulse_, &wireplumber_, &pipewire_}) {
    if (*daemon) (*daemon)->stop();
    daemon->reset();
  }
}

std::string PipeWireServer::alsa_config_path(AlsaPath path) const {
  if (path == AlsaPath::PipeWirePlugin && !has_pipewire_plugin_)
    throw std::logic_error("PipeWire's ALSA plugin was not given");
  const char* plugin =
      path == AlsaPath::PipeWirePlugin ? "pipewire-plugin.conf" : "pulse-plugin.conf";
  // alsa-lib reads the files of the list in order: the machine's set-up
  // first, then the default it is overridden with.
  return (alsa_dir_ / "alsa.conf").string() + ":" + (alsa_dir_ / plugin).string();
}

void PipeWireServer::use_alsa_path(AlsaPath path) {
  alsa_env_.reset();
  alsa_env_.emplace("ALSA_CONFIG_PATH", alsa_config_path(path));
}

const MonitorRecording& PipeWireServer::recording() const {
  if (!recording_) throw std::logic_error("PipeWire has not been started");
  return *recording_;
}

std::string PipeWireServer::logs() const {
  std::string text;
  for (const char* name : {"pipewire", "wireplumber", "pipewire-pulse", "recorder"})
    text += fmt::format("--- {} ---\n{}", name, read_file(dir_ / (std::string(name) + ".log")));
  return text;
}

}  // namespace lumivane::test
