// lumivane-ipc as a whole process: started with pipes on its standard input
// and output, its standard error in a file, and the environment of the test
// (HOME from the ALSA fixture, DISPLAY from the Xvfb fixture).
#include <fcntl.h>
#include <gtest/gtest.h>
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
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "audio/tone_analysis.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/xvfb_fixture.h"
#include "harness/harness_process.h"
#include "support/unique_fd.h"

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;

// Each test gets an AlsaFixture without a device, DISPLAY set through ScopedEnv to no value, and a
// fresh temporary directory. These members are built before the test body spawns its
// HarnessProcess, which passes environ to the child, so their changes to the environment are in
// place when lumivane-ipc starts.
class Harness : public ::testing::Test {
 protected:
  std::unique_ptr<AlsaFixture> alsa_ = AlsaFixture::without_device();
  ScopedEnv no_display_{"DISPLAY", std::nullopt};
  TempDir dir_;
};

// Every call whose arguments lack an object with a volume member gets this same text. No "args",
// {}, [], "x" and null all give it, so an argument value that is not an object counts as one with
// the key missing.
constexpr auto kVolumeMissing =
    "invalid args `volume` for command `set_volume`: command set_volume missing required key "
    "volume";

// Each case pairs a line with its whole expected answer. EXPECT_EQ compares the full Json, so an
// extra member in the answer fails the case. The names are matched exactly: "Get_status" and a
// trailing space are unhandled, "context_type" does not stand for "contextType", and "frequency"
// does not stand for "freq".
TEST_F(Harness, RefusalsAnswerTheirReasonAndChangeNothing) {
  HarnessProcess harness(dir_ / "data", dir_ / "stderr");
  struct Case {
    const char* line;
    Json answer;
  };
  const Case cases[] = {
      {R"({"cmd": "set_volume", "bytes": true})",
       {{"err",
         "invalid args `volume` for command `set_volume`: command set_volume expected a value for "
         "key volume but "
         "the IPC call used a bytes payload"}}},
      {R"({"cmd": "set_volume"})", {{"err", kVolumeMissing}}},
      {R"({"cmd": "set_volume", "args": {}})", {{"err", kVolumeMissing}}},
      {R"({"cmd": "set_volume", "args": []})", {{"err", kVolumeMissing}}},
      {R"({"cmd": "set_volume", "args": "x"})", {{"err", kVolumeMissing}}},
      {R"({"cmd": "set_volume", "args": null})", {{"err", kVolumeMissing}}},
      {R"({"cmd": "set_manual_override", "args": {"context_type": "coding"}})",
       {{"err",
         "invalid args `contextType` for command `set_manual_override`: command "
         "set_manual_override missing "
         "required key contextType"}}},
      {R"({"cmd": "set_volume", "args": {"volume": "0.1"}})",
       {{"err",
         R"(invalid args `volume` for command `set_volume`: invalid type: string "0.1", expected f32)"}}},
      {R"({"cmd": "set_volume", "args": {"volume": null}})",
       {{"err",
         "invalid args `volume` for command `set_volume`: invalid type: null, expected f32"}}},
      {R"({"cmd": "set_carrier_frequency", "args": {"frequency": 300}})",
       {{"err",
         "invalid args `freq` for command `set_carrier_frequency`: command set_carrier_frequency "
         "missing required "
         "key freq"}}},
      {R"({"cmd": "Get_status"})", {{"unhandled", "Get_status"}}},
      {R"({"cmd": "get_status "})", {{"unhandled", "get_status "}}},
      {R"({"cmd": "set_pending_auth_state", "args": {"state": "x"}})",
       {{"unhandled", "set_pending_auth_state"}}},
      // The command's own error, unchanged.
      {R"({"cmd": "set_manual_override", "args": {"contextType": "idle"}})",
       {{"err", "Unknown: idle"}}},
  };
  // answer() returns only the last line, so events emitted before an answer are not checked here.
  for (const Case& c : cases) EXPECT_EQ(harness.answer(c.line), c.answer) << c.line;

  // Nothing above changed the player or the override.
  const Json status = harness.answer(R"({"cmd": "get_status", "bytes": true})");
  // get_status answers ok even with a byte payload. The values checked are those of a process
  // started on an empty data directory: volume 0.025, carrier 200.0 and no override.
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["volume"], 0.025) << status.dump();
  EXPECT_EQ(status["ok"]["carrier_frequency"], 200.0) << status.dump();
  EXPECT_TRUE(status["ok"]["manual_override"].is_null()) << status.dump();

  // The integer 1 is a volume, limited to 0.25.
  EXPECT_EQ(harness.answer(R"({"cmd": "set_volume", "args": {"volume": 1}})"),
            (Json{{"ok", nullptr}}));
  // The integer 1 is accepted where an f32 is expected and is limited to 0.25. get_status also
  // answers when its arguments are an array.
  EXPECT_EQ(harness.answer(R"({"cmd": "get_status", "args": [1]})")["ok"]["volume"], 0.25);

  // Closing standard input ends the process's getline loop, and main then returns 0.
  harness.close_input();
  EXPECT_EQ(harness.wait_exit(), 0) << harness.stderr_text();
  // rest_of_output reads until end of file, which comes once the exited child's end of the pipe is
  // closed. An empty result shows that no line was written beyond the answers already read.
  EXPECT_EQ(harness.rest_of_output(), "");
}

// Each line is refused by the harness before dispatch. The lines are not JSON, empty, an array, an
// object without "cmd", a "cmd" that is not a string, "bytes" set to false, the unknown member
// "arg", and a duplicated "cmd" key. The final resume_auto_detect answer shows that the process
// went on after all of them.
TEST_F(Harness, LinesThatAreNoCallAreAnsweredAndTheHarnessGoesOn) {
  HarnessProcess harness(dir_ / "data", dir_ / "stderr");
  for (const char* line :
       {"not json", "", R"([1, 2])", R"({"args": {}})", R"({"cmd": 3})",
        R"({"cmd": "get_status", "bytes": false})", R"({"cmd": "get_status", "arg": {}})",
        R"({"cmd": "get_status", "cmd": "ping_audio"})"}) {
    const Json answer = harness.answer(line);
    ASSERT_TRUE(answer.contains("err")) << line << " gave " << answer.dump();
    // The "harness: " prefix tells these refusals apart from errors returned by the commands
    // themselves.
    EXPECT_TRUE(answer["err"].get<std::string>().starts_with("harness: ")) << answer.dump();
  }
  EXPECT_EQ(harness.answer(R"({"cmd": "resume_auto_detect"})"), (Json{{"ok", "auto"}}));
}

TEST_F(Harness, DeeplyNestedArgumentsAreAnsweredLikeAnyOthers) {
  HarnessProcess harness(dir_ / "data", dir_ / "stderr");
  // An array nested 60,000 levels deep. The harness moves the arguments rather than copying them,
  // so this depth reaches the commands without a recursive copy.
  const std::string deep = std::string(60'000, '[') + std::string(60'000, ']');
  struct Case {
    std::string line;
    const char* answer_key;
  };
  // The deep value is placed before "cmd", before a refused top-level member, as the argument
  // set_volume reads, and under an unknown command. Each case must still give the expected kind of
  // answer.
  const Case cases[] = {
      {R"({"cmd": "get_status", "args": {"x": )" + deep + "}}", "ok"},
      // The arguments before the name, and before a member that is refused.
      {R"({"args": {"x": )" + deep + R"(, "y": 1}, "cmd": "get_status"})", "ok"},
      {R"({"cmd": "get_status", "args": {"x": )" + deep + R"(}, "extra": 1})", "err"},
      {R"({"cmd": "set_volume", "args": {"volume": )" + deep + "}}", "err"},
      {R"({"cmd": "no_such_command", "args": {"x": )" + deep + "}}", "unhandled"},
  };
  for (const auto& [line, answer_key] : cases) {
    // Only the first 40 characters are traced, because each line is more than 120,000 characters
    // long.
    SCOPED_TRACE(line.substr(0, 40));
    const Json answer = harness.answer(line);
    EXPECT_TRUE(answer.contains(answer_key)) << answer.dump().substr(0, 200);
  }
  // Exit status 0 shows that the process survived parsing, dispatching and destroying every deep
  // value.
  harness.close_input();
  EXPECT_EQ(harness.wait_exit(), 0) << harness.stderr_text();
}

// With --timing, an ok, an err from set_volume and an unhandled answer each hold exactly two
// members: the answer key and a non-negative integer "ns".
TEST_F(Harness, TimingAddsTheDispatchTimeToEveryAnswer) {
  HarnessProcess harness(dir_ / "data", dir_ / "stderr", /*timing=*/true);
  for (const char* line :
       {R"({"cmd": "get_status"})", R"({"cmd": "set_volume"})", R"({"cmd": "nope"})"}) {
    const Json answer = harness.answer(line);
    ASSERT_EQ(answer.size(), 2u) << answer.dump();
    EXPECT_TRUE(answer["ns"].is_number_integer()) << answer.dump();
    EXPECT_GE(answer["ns"].get<std::int64_t>(), 0) << answer.dump();
  }
  // "[]" is refused in parse_request before dispatch_command runs, so its answer has no "ns"
  // member.
  EXPECT_EQ(harness.answer("[]").size(), 1u);  // no call, nothing timed
}

TEST_F(Harness, StorageThatCannotOpenEndsStartUp) {
  // A regular file where the data directory should be.
  { std::ofstream(dir_ / "data") << "not a directory"; }
  HarnessProcess harness(dir_ / "data", dir_ / "stderr");
  // Nothing is sent. setup_core_states fails on the file, and main prints the storage message and
  // returns 1 before it reads any input.
  harness.close_input();
  EXPECT_NE(harness.wait_exit(), 0);
  const std::string errors = harness.stderr_text();
  EXPECT_NE(errors.find("Failed to initialize storage: Failed to open database: "),
            std::string::npos)
      << errors;
  // Standard output stays empty because the failure comes before the input loop.
  EXPECT_EQ(harness.rest_of_output(), "");
}

// The whole path: a coding window in front on a real X server, alsa-lib's
// default device routed into the test sink; one detection starts the tone.
TEST(HarnessPlayback, DetectingACodingWindowStartsTheBetaTone) {
  // This test does not use the Harness fixture, so DISPLAY is left to the Xvfb server rather than
  // cleared.
  XvfbServer server;
  XWindowWriter x(server.display_name());
  NamedProcess editor("code");
  const std::uint32_t window = x.create_window();
  x.set_net_wm_name(window, "main.cpp - Visual Studio Code");
  // The window carries the pid of the NamedProcess called "code", and that name is the app_name
  // the detection is expected to report.
  x.set_pid(window, static_cast<std::uint32_t>(editor.pid()));
  x.set_active_window(window);

  // The sink fixture is made before the harness is spawned, so the child inherits the environment
  // it sets.
  auto alsa = AlsaFixture::with_sink();
  TempDir dir;
  HarnessProcess harness(dir / "data", dir / "stderr");

  const std::vector<Json> lines = harness.call(R"({"cmd": "detect_context"})");
  // A single line means detect_context emitted no events before its answer.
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

  // The tone plays for half a second before the input is closed.
  std::this_thread::sleep_for(500ms);
  harness.close_input();  // the harness ends and its stream is closed and written out
  ASSERT_EQ(harness.wait_exit(), 0) << harness.stderr_text();

  const auto samples = alsa->played_samples();
  // At least 0.3 s of stereo frames at 48 kHz.
  ASSERT_GE(samples.size(), 2u * 14400) << harness.stderr_text();
  const auto left = channel_of(samples, 2, 0);
  const auto right = channel_of(samples, 2, 1);
  // At most 24000 frames are analysed, which is 0.5 s.
  const std::size_t frames = std::min<std::size_t>(left.size(), 24000);
  // The left channel sits at 192.5 Hz and the right at 207.5 Hz, 7.5 Hz on either side of the 200
  // Hz carrier and 15 Hz apart. Each search is limited to the band from 180 to 220 Hz.
  EXPECT_NEAR(strongest_frequency(std::span(left.data(), frames), 48000, 180, 220), 192.5, 0.2);
  EXPECT_NEAR(strongest_frequency(std::span(right.data(), frames), 48000, 180, 220), 207.5, 0.2);
  // The peak of 0.025 matches the starting volume that get_status reports.
  EXPECT_NEAR(peak(left), 0.025f, 0.0005f);
  EXPECT_NEAR(peak(right), 0.025f, 0.0005f);
}

}  // namespace
}  // namespace lumivane::test
