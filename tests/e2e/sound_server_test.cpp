// The whole program against a real sound server: a private PulseAudio that
// the program reaches through ALSA's pulse plugin, with only the machine's
// own ALSA configuration (no .asoundrc), as a desktop user has it. The tone
// is read back from the server's null sink. The server goes away and comes
// back while the program runs; and a program started before its server (a
// login autostart) finds the server once it runs. Each case starts the
// program once; the page's detection poll (every 3 s) is what rebuilds the
// sound, with no action. A pause in force (the page's Pause, the tray's stop)
// outlasts the server's absence: the main view keeps offering Play beside the
// error, and Play clicked in the window brings the tone back.

#include "e2e/sound_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "e2e/program_data.h"
#include "e2e/program_fixture.h"
#include "e2e/program_texts.h"
#include "e2e/recorded_tone.h"
#include "e2e/started_program_test.h"
#include "e2e/status_notifier_host.h"
#include "e2e/waiting.h"
#include "fixtures/output_threads.h"

#ifndef LUMIVANE_PROGRAM_PATH
#error "LUMIVANE_PROGRAM_PATH must name the built program"
#endif

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::AnyOf;
using ::testing::StartsWith;

// Limits that only guard against hangs on a loaded machine.
constexpr auto kToneLimit = 60s;
// The stream's end is noticed on its own thread within a buffer or two; the
// page's next status poll shows it.
constexpr auto kErrorLimit = 10s;
// The server back: the next detection ticks (3 s apart) rebuild the sound.
constexpr auto kReturnLimit = 20s;
// Play clicked: the new stream reaches the server within a buffer or two.
constexpr auto kPlayLimit = 10s;
// How long the server stays away: a detection tick at least, so builds that
// fail while it is away are part of what the program's CPU time covers.
constexpr auto kAway = 4s;
// No window in front: Ambient's Alpha at 10 Hz on the default 200 Hz carrier.
constexpr ExpectedTone kAmbientTone{.context = "Ambient", .beat = 10.0, .carrier = 200.0};

// The CPU time (user and system) the process has used so far.
std::chrono::milliseconds cpu_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are plain.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long user = 0;
  long long system = 0;
  // Field 3 (state) is the first after the name; utime and stime are 14, 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) user = std::stoll(field);
    if (index == 15) system = std::stoll(field);
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return std::chrono::milliseconds((user + system) * 1000 / (ticks > 0 ? ticks : 100));
}

class SoundServerTest : public StartedProgramTest {
 protected:
  // Starts the program with the main view's poll running and only the
  // machine's ALSA configuration; the server is started first when asked,
  // and a tray host is on the bus when asked.
  void start_program(bool server_first, bool tray_host = false) {
    start({.binary = LUMIVANE_PROGRAM_PATH,
           .seed = kGateAndTourPassed,
           .tray_host = tray_host,
           .alsa = [] { return AlsaFixture::with_system_config(); },
           .before_start =
               [this, server_first](PrivateDesktop& desktop) {
                 server_ = &desktop.add_service(std::make_unique<SoundServer>(
                     desktop.work() / "sound", desktop.alsa().home()));
                 if (server_first) server_->start();
               }});
  }

  SoundServer& server() { return *server_; }

  void TearDown() override {
    if (HasFailure() && server_) std::cerr << server_->logs();
    StartedProgramTest::TearDown();
    server_ = nullptr;  // it went with the desktop
  }

  // Waits for the tone from sample `first` of the current recording on;
  // answers where it began.
  std::optional<std::size_t> wait_for_tone(std::size_t first, std::chrono::milliseconds limit) {
    return server().recording().wait_for_tone(first, limit);
  }

  // `tone` in the current recording from `onset` on (e2e/recorded_tone.h).
  void expect_tone_after(std::size_t onset, const ExpectedTone& tone) {
    lumivane::test::expect_tone_after(server().recording(), onset, tone,
                                      [this] { return status(); });
  }

  // Waits for an error starting with `error_start` in the status; the status
  // must say paused beside it, and the main view show its notice and offer
  // Play, enabled.
  void expect_paused_with_error(std::string_view error_start) {
    WireJson paused;
    ASSERT_TRUE(wait_until(
        [&] {
          paused = status();
          return paused.at("audio_error").is_string() &&
                 paused.at("audio_error").get<std::string>().starts_with(error_start);
        },
        kErrorLimit))
        << paused.dump();
    ASSERT_EQ(paused.at("transport_state"), "paused") << paused.dump();
    page().wait_for_text("\u26A0\uFE0F " + paused.at("audio_error").get<std::string>());
    page().wait_for_button("Play");
    EXPECT_TRUE(page().button_enabled("Play")) << status().dump();
  }

  // The server back: Play clicked in the window brings the tone back.
  void expect_play_brings_the_tone_back() {
    server().start();
    page().click_button("Play");
    page().wait_for_button("Pause");
    const auto back = wait_for_tone(0, kPlayLimit);
    ASSERT_TRUE(back.has_value()) << "no tone after Play\n" << status().dump();
    expect_tone_after(*back, kAmbientTone);
    EXPECT_EQ(status().at("transport_state"), "playing") << status().dump();
  }

 private:
  SoundServer* server_ = nullptr;  // owned by the program's desktop
};

TEST_F(SoundServerTest, PlaysThroughTheServerShowsItsLossAndPlaysAgainOnceItIsBack) {
  start_program(/*server_first=*/true);

  // Through the server.
  const auto onset = wait_for_tone(0, kToneLimit);
  ASSERT_TRUE(onset.has_value()) << "no tone reaches the sound server";
  expect_tone_after(*onset, kAmbientTone);
  EXPECT_EQ(status().at("transport_state"), "playing") << status().dump();
  const pid_t program_pid = program().program_pid();
  ASSERT_GT(program_pid, 0);
  EXPECT_EQ(output_thread_count(program_pid), 1u);

  // The server goes: the dead stream shows as an error, without an action.
  server().stop();
  const auto gone_at = Clock::now();
  const auto cpu_before = cpu_time(program_pid);
  WireJson lost;
  EXPECT_TRUE(wait_until(
      [&] {
        lost = status();
        return lost.at("transport_state") == "error";
      },
      kErrorLimit))
      << lost.dump();
  ASSERT_TRUE(lost.at("audio_error").is_string()) << lost.dump();
  // "Stream error: …" until the page's next detection (every 3 s) opens the
  // device anew; from then on that attempt's failure, which on a loaded
  // machine can come before the status is read.
  EXPECT_THAT(lost.at("audio_error").get<std::string>(),
              AnyOf(StartsWith("Stream error: "), StartsWith("Failed to create audio engine: ")));

  // While it is away nothing writes to a device: the output thread has
  // ended. Its CPU time is a figure, not a limit.
  EXPECT_TRUE(wait_until([&] { return output_thread_count(program_pid) == 0; }, 5s))
      << "the output thread still runs";
  std::this_thread::sleep_until(gone_at + kAway);
  const auto away = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gone_at);
  const auto cpu_away = cpu_time(program_pid) - cpu_before;
  const double cpu_share =
      100.0 * static_cast<double>(cpu_away.count()) / static_cast<double>(away.count());
  ::testing::Test::RecordProperty("cpu_ms_while_server_away", static_cast<int>(cpu_away.count()));
  std::cout << "program CPU while the server is away: " << cpu_away.count() << " ms in "
            << away.count() << " ms (" << cpu_share << " %)\n";

  // Back on the same socket: the next detection ticks bring the tone back.
  // The figure runs from the clients' socket taking connections to the tone
  // seen in the recording (give or take the wait's 50 ms steps and the
  // recorder's 20 ms latency).
  server().start();
  const auto back = wait_for_tone(0, kReturnLimit);
  ASSERT_TRUE(back.has_value()) << "no tone after the server came back\n" << status().dump();
  const auto to_sound =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - server().up_since());
  ::testing::Test::RecordProperty("server_return_to_sound_ms", static_cast<int>(to_sound.count()));
  std::cout << "server back to sound: " << to_sound.count() << " ms\n";
  expect_tone_after(*back, kAmbientTone);
  EXPECT_TRUE(wait_until([&] { return status().at("transport_state") == "playing"; }, 10s))
      << status().dump();
}

TEST_F(SoundServerTest, APauseOrTheStopOutlastsTheServersAbsenceAndPlayBringsTheToneBack) {
  start_program(/*server_first=*/true, /*tray_host=*/true);
  ASSERT_TRUE(wait_for_tone(0, kToneLimit).has_value()) << "no tone reaches the sound server";
  page().wait_for_button("Pause");

  // Paused, the stream (still open, silent) dies with the server.
  page().click_button("Pause");
  page().wait_for_button("Play");
  server().stop();
  ASSERT_NO_FATAL_FAILURE(expect_paused_with_error("Stream error: "));
  ASSERT_NO_FATAL_FAILURE(expect_play_brings_the_tone_back());

  // Playing, the stream dies and the next detection's build fails; then the
  // tray's stop.
  server().stop();
  ASSERT_TRUE(wait_until(
      [&] {
        const WireJson failed = status();
        return failed.at("transport_state") == "error" && failed.at("audio_error").is_string() &&
               failed.at("audio_error")
                   .get<std::string>()
                   .starts_with("Failed to create audio engine: ");
      },
      kErrorLimit))
      << status().dump();
  host().click(host().wait_for_item(), kDiscomfortItem);
  ASSERT_NO_FATAL_FAILURE(expect_paused_with_error("Failed to create audio engine: "));
  ASSERT_NO_FATAL_FAILURE(expect_play_brings_the_tone_back());
}

TEST_F(SoundServerTest, AProgramStartedBeforeItsServerPlaysOnceTheServerRuns) {
  start_program(/*server_first=*/false);
  // Without a server the machine's configuration has no device; the page's
  // detection ticks try and fail.
  ASSERT_TRUE(wait_until([&] { return status().at("audio_error").is_string(); }, kErrorLimit))
      << status().dump();

  server().start();
  const auto onset = wait_for_tone(0, kReturnLimit);
  ASSERT_TRUE(onset.has_value()) << "no tone once the server runs\n" << status().dump();
  expect_tone_after(*onset, kAmbientTone);
  EXPECT_TRUE(wait_until([&] { return status().at("transport_state") == "playing"; }, 10s))
      << status().dump();
}

}  // namespace
}  // namespace lumivane::test
