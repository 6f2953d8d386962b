// lumivane-ipc as a whole process: started with pipes on its standard input
// and output, its standard error in a file, and the environment of the test
// (HOME from the ALSA fixture, DISPLAY from the Xvfb fixture).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/tone_analysis.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/xvfb_fixture.h"
#include "support/unique_fd.h"

#ifndef LUMIVANE_IPC_PATH
#error "LUMIVANE_IPC_PATH must name the built lumivane-ipc"
#endif

extern char** environ;

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Guards against a harness that hangs; no test depends on how fast it is.
constexpr int kHangGuardMs = 60'000;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HarnessProcess {
 public:
  HarnessProcess(const std::filesystem::path& data_dir, std::filesystem::path stderr_file, bool timing = false)
      : stderr_file_(std::move(stderr_file)) {
    // A harness that dies must fail the test, not end it with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    UniqueFd child_in(to_child[0]);
    UniqueFd child_out(from_child[1]);
    input_ = UniqueFd(to_child[1]);
    output_ = UniqueFd(from_child[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_out.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::string program = LUMIVANE_IPC_PATH;
    std::string flag = "--data-dir";
    std::string dir = data_dir.string();
    std::string timing_flag = "--timing";
    char* argv[] = {program.data(), flag.data(), dir.data(), timing ? timing_flag.data() : nullptr, nullptr};
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("posix_spawn: " + std::string(std::strerror(spawned)));
  }
  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;
  ~HarnessProcess() {
    if (!status_) {
      close_input();
      wait_exit();
    }
  }

  // Sends one line and gives the output up to and including its answer.
  std::vector<Json> call(std::string_view line) {
    std::string text(line);
    text += '\n';
    if (::write(input_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ADD_FAILURE() << "cannot write to the harness; its standard error:\n" << stderr_text();
      return {};
    }
    std::vector<Json> lines;
    while (auto read = read_line()) {
      lines.push_back(Json::parse(*read));
      if (!lines.back().contains("event")) return lines;
    }
    ADD_FAILURE() << "no answer to " << line << "; standard error:\n" << stderr_text();
    return lines;
  }
  // The answer line alone.
  Json answer(std::string_view line) {
    auto lines = call(line);
    return lines.empty() ? Json() : lines.back();
  }

  void close_input() { input_.reset(); }

  // The exit status, or -1 when it ended by a signal.
  int wait_exit() {
    if (status_) return *status_;
    int raw = 0;
    for (int waited = 0; ::waitpid(pid_, &raw, WNOHANG) == 0; waited += 10) {
      if (waited >= kHangGuardMs) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &raw, 0);
        ADD_FAILURE() << "the harness did not end after its input closed";
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return *status_;
  }

  // Whatever the harness wrote to standard output that was not read yet.
  std::string rest_of_output() {
    std::string rest = std::exchange(buffered_, {});
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(output_.get(), chunk, sizeof chunk)) > 0) rest.append(chunk, static_cast<std::size_t>(got));
    return rest;
  }

  [[nodiscard]] std::string stderr_text() const { return file_text(stderr_file_); }

 private:
  std::optional<std::string> read_line() {
    for (;;) {
      if (const auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      pollfd ready{output_.get(), POLLIN, 0};
      if (::poll(&ready, 1, kHangGuardMs) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t got = ::read(output_.get(), chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  std::filesystem::path stderr_file_;
  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd output_;
  std::string buffered_;
  std::optional<int> status_;
};

class Harness : public ::testing::Test {
 protected:
  std::unique_ptr<AlsaFixture> alsa_ = AlsaFixture::without_device();
  ScopedEnv no_display_{"DISPLAY", std::nullopt};
  TempDir dir_;
};

constexpr auto kVolumeMissing =
    "invalid args `volume` for command `set_volume`: command set_volume missing required key volume";

TEST_F(Harness, RefusalsAnswerTheirReasonAndChangeNothing) {
  HarnessProcess harness(dir_ / "data", dir_ / "stderr");
  struct Case {
    const char* line;
    Json answer;
  };
  const Case cases[] = {
      {R"({"cmd": "set_volume", "bytes": true})",
       {{"err",
         "invalid args `volume` for command `set_volume`: command set_volume expected a value for key volume but "
         "the IPC call used a bytes payload"}}},
      {R"({"cmd": "set_volume"})", {{"err", kVolumeMissing}}},
      {R"({"cmd": "set_volume", "args": {}})", {{"err", kVolumeMissing}}},
      {R"({"cmd": "set_volume", "args": []})", {{"err", kVolumeMissing}}},
      {R"({"cmd": "set_volume", "args": "x"})", {{"err", kVolumeMissing}}},
      {R"({"cmd": "set_volume", "args": null})", {{"err", kVolumeMissing}}},
      {R"({"cmd": "set_manual_override", "args": {"context_type": "coding"}})",
       {{"err",
         "invalid args `contextType` for command `set_manual_override`: command set_manual_override missing "
         "required key contextType"}}},
      {R"({"cmd": "set_volume", "args": {"volume": "0.1"}})",
       {{"err", R"(invalid args `volume` for command `set_volume`: invalid type: string "0.1", expected f32)"}}},
      {R"({"cmd": "set_volume", "args": {"volume": null}})",
       {{"err", "invalid args `volume` for command `set_volume`: invalid type: null, expected f32"}}},
      {R"({"cmd": "set_carrier_frequency", "args": {"frequency": 300}})",
       {{"err",
         "invalid args `freq` for command `set_carrier_frequency`: command set_carrier_frequency missing required "
         "key freq"}}},
      {R"({"cmd": "Get_status"})", {{"unhandled", "Get_status"}}},
      {R"({"cmd": "get_status "})", {{"unhandled", "get_status "}}},
      {R"({"cmd": "set_pending_auth_state", "args": {"state": "x"}})", {{"unhandled", "set_pending_auth_state"}}},
      // The command's own error, unchanged.
      {R"({"cmd": "set_manual_override", "args": {"contextType": "idle"}})", {{"err", "Unknown: idle"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(harness.answer(c.line), c.answer) << c.line;

  // Nothing above changed the player or the override.
  const Json status = harness.answer(R"({"cmd": "get_status", "bytes": true})");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["volume"], 0.025) << status.dump();
  EXPECT_EQ(status["ok"]["carrier_frequency"], 200.0) << status.dump();
  EXPECT_TRUE(status["ok"]["manual_override"].is_null()) << status.dump();

  // The integer 1 is a volume, limited to 0.25.
  EXPECT_EQ(harness.answer(R"({"cmd": "set_volume", "args": {"volume": 1}})"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(harness.answer(R"({"cmd": "get_status", "args": [1]})")["ok"]["volume"], 0.25);

  harness.close_input();
  EXPECT_EQ(harness.wait_exit(), 0) << harness.stderr_text();
  EXPECT_EQ(harness.rest_of_output(), "");
}

TEST_F(Harness, LinesThatAreNoCallAreAnsweredAndTheHarnessGoesOn) {
  HarnessProcess harness(dir_ / "data", dir_ / "stderr");
  for (const char* line : {"not json", "", R"([1, 2])", R"({"args": {}})", R"({"cmd": 3})",
                           R"({"cmd": "get_status", "bytes": false})", R"({"cmd": "get_status", "arg": {}})",
                           R"({"cmd": "get_status", "cmd": "ping_audio"})"}) {
    const Json answer = harness.answer(line);
    ASSERT_TRUE(answer.contains("err")) << line << " gave " << answer.dump();
    EXPECT_TRUE(answer["err"].get<std::string>().starts_with("harness: ")) << answer.dump();
  }
  EXPECT_EQ(harness.answer(R"({"cmd": "resume_auto_detect"})"), (Json{{"ok", "auto"}}));
}

TEST_F(Harness, TimingAddsTheDispatchTimeToEveryAnswer) {
  HarnessProcess harness(dir_ / "data", dir_ / "stderr", /*timing=*/true);
  for (const char* line : {R"({"cmd": "get_status"})", R"({"cmd": "set_volume"})", R"({"cmd": "nope"})"}) {
    const Json answer = harness.answer(line);
    ASSERT_EQ(answer.size(), 2u) << answer.dump();
    EXPECT_TRUE(answer["ns"].is_number_integer()) << answer.dump();
    EXPECT_GE(answer["ns"].get<std::int64_t>(), 0) << answer.dump();
  }
  EXPECT_EQ(harness.answer("[]").size(), 1u);  // no call, nothing timed
}

TEST_F(Harness, StorageThatCannotOpenEndsStartUp) {
  // A regular file where the data directory should be.
  { std::ofstream(dir_ / "data") << "not a directory"; }
  HarnessProcess harness(dir_ / "data", dir_ / "stderr");
  harness.close_input();
  EXPECT_NE(harness.wait_exit(), 0);
  const std::string errors = harness.stderr_text();
  EXPECT_NE(errors.find("Failed to initialize storage: Failed to open database: "), std::string::npos) << errors;
  EXPECT_EQ(harness.rest_of_output(), "");
}

// The whole path: a coding window in front on a real X server, alsa-lib's
// default device routed into the test sink; one detection starts the tone.
TEST(HarnessPlayback, DetectingACodingWindowStartsTheBetaTone) {
  XvfbServer server;
  XWindowWriter x(server.display_name());
  NamedProcess editor("code");
  const std::uint32_t window = x.create_window();
  x.set_net_wm_name(window, "main.cpp - Visual Studio Code");
  x.set_pid(window, static_cast<std::uint32_t>(editor.pid()));
  x.set_active_window(window);

  auto alsa = AlsaFixture::with_sink();
  TempDir dir;
  HarnessProcess harness(dir / "data", dir / "stderr");

  const std::vector<Json> lines = harness.call(R"({"cmd": "detect_context"})");
  ASSERT_EQ(lines.size(), 1u) << "no events expected; standard error:\n" << harness.stderr_text();
  ASSERT_TRUE(lines[0].contains("ok")) << lines[0].dump();
  const Json& detected = lines[0]["ok"];
  EXPECT_EQ(detected["context_type"], "Coding");
  EXPECT_EQ(detected["app_name"], "code");
  EXPECT_EQ(detected["window_title"], "main.cpp - Visual Studio Code");
  EXPECT_TRUE(detected["url"].is_null());
  EXPECT_TRUE(detected["detected_at"].is_number_integer());

  const Json status = harness.answer(R"({"cmd": "get_status"})");
  EXPECT_EQ(status["ok"]["beat_type"], "Beta") << status.dump();
  EXPECT_EQ(status["ok"]["transport_state"], "playing") << status.dump();

  std::this_thread::sleep_for(500ms);
  harness.close_input();  // the harness ends and its stream is closed and written out
  ASSERT_EQ(harness.wait_exit(), 0) << harness.stderr_text();

  const auto samples = alsa->played_samples();
  // At least 0.3 s of stereo frames at 48 kHz.
  ASSERT_GE(samples.size(), 2u * 14400) << harness.stderr_text();
  const auto left = channel_of(samples, 2, 0);
  const auto right = channel_of(samples, 2, 1);
  const std::size_t frames = std::min<std::size_t>(left.size(), 24000);
  EXPECT_NEAR(strongest_frequency(std::span(left.data(), frames), 48000, 180, 220), 192.5, 0.2);
  EXPECT_NEAR(strongest_frequency(std::span(right.data(), frames), 48000, 180, 220), 207.5, 0.2);
  EXPECT_NEAR(peak(left), 0.025f, 0.0005f);
  EXPECT_NEAR(peak(right), 0.025f, 0.0005f);
}

}  // namespace
}  // namespace lumivane::test
