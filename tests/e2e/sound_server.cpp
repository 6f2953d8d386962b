#include "e2e/sound_server.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "e2e/waiting.h"
#include "support/unique_fd.h"

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;

// Limits that only guard against hangs on a loaded machine.
constexpr auto kServerStartLimit = 20s;
constexpr auto kRecorderStartLimit = 20s;

constexpr const char* kSinkName = "lvnull";
// Below this a sample counts as silence.
constexpr float kAudible = 1e-4f;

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

bool takes_connections(const std::filesystem::path& socket_path) {
  const std::string path = socket_path.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

SoundServer::SoundServer(std::filesystem::path dir, const std::filesystem::path& client_home)
    : dir_(std::move(dir)),
      runtime_dir_(dir_ / "runtime"),
      recorder_socket_(dir_ / "recorder.socket"),
      script_(dir_ / "server.pa") {
  std::filesystem::create_directories(runtime_dir_);
  std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  write_text(script_, server_script(recorder_socket_));
  // What a user's client configuration says where the desktop starts the
  // server itself: never start one on a client's behalf.
  const auto client_dir = client_home / ".config" / "pulse";
  std::filesystem::create_directories(client_dir);
  write_text(client_dir / "client.conf", "autospawn = no\n");
  runtime_env_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime_dir_.string());
  server_env_ = std::make_unique<ScopedEnv>("PULSE_SERVER", std::nullopt);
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
  // recording grows from the start at the sink's pace. A short latency makes
  // the recorder write in small steps; the null sink still hands out its
  // first block after its idle latency (2 s), and clients are let in only
  // after that, so the recording's time line holds from their first sample.
  const std::string server_address = "unix:" + recorder_socket_.string();
  recording_ = dir_ / ("recording-" + std::to_string(runs_) + ".raw");
  recorder_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"parec", "--server=" + server_address,
                               "--device=" + std::string(kSinkName) + ".monitor",
                               "--format=float32le", "--rate=" + std::to_string(kRate),
                               "--channels=" + std::to_string(kChannels), "--raw",
                               "--latency-msec=20", recording_.string()},
      dir_ / "recorder.log");
  if (!wait_until([&] { return recorded_count() > 0 || !recorder_->running(); },
                  kRecorderStartLimit) ||
      recorded_count() == 0)
    fail("the recorder did not record");

  // Now the socket clients look for: XDG_RUNTIME_DIR/pulse/native.
  const std::filesystem::path client_socket = runtime_dir_ / "pulse" / "native";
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
  if (recorder_) recorder_->stop();
  recorder_.reset();
  if (server_) server_->stop();
  server_.reset();
}

bool SoundServer::running() { return server_ && server_->running(); }

std::size_t SoundServer::recorded_count() const {
  if (recording_.empty()) return 0;
  std::error_code error;
  const auto size = std::filesystem::file_size(recording_, error);
  return error ? 0 : static_cast<std::size_t>(size / sizeof(float));
}

std::vector<float> SoundServer::recorded() const { return recorded_from(0); }

std::vector<float> SoundServer::recorded_from(std::size_t first) const {
  if (recording_.empty()) return {};
  std::ifstream in(recording_, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(first * sizeof(float)));
  if (!in) return {};
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  // Whole frames only: the recorder may be half-way through one.
  const std::size_t frames = bytes.size() / (sizeof(float) * kChannels);
  std::vector<float> samples(frames * kChannels);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

std::optional<std::size_t> SoundServer::wait_for_tone(std::size_t first,
                                                      std::chrono::milliseconds limit) const {
  std::optional<std::size_t> found;
  std::size_t scanned = first;
  wait_until(
      [&] {
        const std::vector<float> samples = recorded_from(scanned);
        const auto loud = std::ranges::find_if(
            samples, [](float s) { return std::isfinite(s) && std::fabs(s) > kAudible; });
        if (loud != samples.end())
          found = scanned + static_cast<std::size_t>(loud - samples.begin());
        else
          scanned += samples.size();
        return found.has_value();
      },
      limit);
  return found;
}

std::string SoundServer::logs() const {
  return "--- sound server ---\n" + read_file(dir_ / "server.log") + "--- recorder ---\n" +
         read_file(dir_ / "recorder.log") + "--- pactl ---\n" + read_file(dir_ / "pactl.log");
}

}  // namespace lumivane::test
