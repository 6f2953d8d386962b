#include "e2e/sound_server.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "e2e/waiting.h"

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;

// Limits that only guard against hangs on a loaded machine.
constexpr auto kServerStartLimit = 20s;
constexpr auto kRecorderStartLimit = 20s;

constexpr const char* kSinkName = "lvnull";

// Anonymous access on both sockets: they lie in the test's own directories.
constexpr const char* kNativeProtocol = "module-native-protocol-unix auth-anonymous=1";

// The server's configuration: the null sink, in the format the recording
// reads back, and the native protocol on the recorder's socket only. The
// socket clients find (the runtime directory's) is opened once the recorder
// records (see start()).
std::string server_script(const std::filesystem::path& recorder_socket) {
  const std::string sink = kSinkName;
  return "load-module module-null-sink sink_name=" + sink +
         " format=float32le rate=" + std::to_string(SoundServer::kRate) +
         " channels=" + std::to_string(SoundServer::kChannels) + "\nset-default-sink " + sink +
         "\nload-module " + kNativeProtocol + " socket=" + recorder_socket.string() + "\n";
}

}  // namespace

SoundServer::SoundServer(std::filesystem::path dir, const std::filesystem::path& client_home)
    : dir_(std::move(dir)),
      runtime_(dir_ / "runtime", client_home),
      recorder_socket_(dir_ / "recorder.socket"),
      script_(dir_ / "server.pa") {
  write_text(script_, server_script(recorder_socket_));
}

SoundServer::~SoundServer() { stop(); }

void SoundServer::start() {
  if (server_) throw std::logic_error("the sound server already runs");
  ++runs_;
  // -n: no default script, only ours. No real-time or raised priority on a
  // shared machine; no pid file, so a start right after a stop never finds a
  // stale one.
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                               "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                               "--log-target=stderr", "-F", script_.string()},
      dir_ / "server.log");
  const auto fail = [&](const std::string& what) {
    const std::string log = logs();
    stop();
    throw std::runtime_error(what + "\n" + log);
  };
  if (!wait_until([&] { return takes_connections(recorder_socket_) || !server_->running(); },
                  kServerStartLimit) ||
      !server_->running())
    fail("the sound server did not come up");

  // The null sink's monitor carries silence while nothing plays, so the
  // recording grows from the start at the sink's pace. The null sink still
  // hands out its first block after its idle latency (2 s), and clients are
  // let in only after that, so the recording's time line holds from their
  // first sample.
  const std::string server_address = "unix:" + recorder_socket_.string();
  recording_ = std::make_unique<MonitorRecording>(
      server_address, std::string(kSinkName) + ".monitor",
      dir_ / ("recording-" + std::to_string(runs_) + ".raw"), dir_ / "recorder.log");
  if (!recording_->wait_until_recording(kRecorderStartLimit)) fail("the recorder did not record");

  // Now the socket clients look for: XDG_RUNTIME_DIR/pulse/native.
  const std::filesystem::path client_socket = runtime_.dir() / "pulse" / "native";
  {
    ChildProcess opener({"pactl", "--server=" + server_address, "load-module",
                         "module-native-protocol-unix", "auth-anonymous=1"},
                        dir_ / "pactl.log");
    wait_until([&] { return !opener.running(); }, kServerStartLimit);
  }
  if (!wait_until([&] { return takes_connections(client_socket) || !server_->running(); },
                  kServerStartLimit) ||
      !server_->running())
    fail("the sound server's socket for clients did not open");
  up_since_ = std::chrono::steady_clock::now();
}

void SoundServer::stop() {
  if (recording_) recording_->stop();
  if (server_) server_->stop();
  server_.reset();
}

bool SoundServer::running() { return server_ && server_->running(); }

const MonitorRecording& SoundServer::recording() const {
  if (!recording_) throw std::logic_error("the sound server has not been started");
  return *recording_;
}

std::string SoundServer::logs() const {
  return "--- sound server ---\n" + read_file(dir_ / "server.log") + "--- recorder ---\n" +
         read_file(dir_ / "recorder.log") + "--- pactl ---\n" + read_file(dir_ / "pactl.log");
}

}  // namespace lumivane::test
