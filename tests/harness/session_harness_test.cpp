// Whole-process paths of the session, safety and sign-in commands through
// lumivane-ipc: the break event, the "I feel unwell" stop on a playing
// engine, and a sign-in round trip over a real loopback socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "audio/tone_analysis.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/xvfb_fixture.h"
#include "harness/harness_process.h"
#include "storage/preferences.h"
#include "storage/storage_state.h"
#include "support/unique_fd.h"
#include "support/version.h"

namespace lumivane::test {
namespace {

// One HTTP request to 127.0.0.1:port; the whole answer.
std::string http_get(std::uint16_t port, const std::string& request) {
  // Sends one request and reads until the peer closes or recv fails. A failed connect or send
  // gives an empty string.
  UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return {};
  // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE in the test.
  if (::send(socket_fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return {};
  std::string answer;
  char chunk[1024];
  ssize_t got = 0;
  // The loop relies on the server closing the connection. The response it sends carries
  // "Connection: close".
  while ((got = ::recv(socket_fd.get(), chunk, sizeof chunk, 0)) > 0)
    answer.append(chunk, static_cast<std::size_t>(got));
  return answer;
}

// A start on a database where another program stored a BLOB and ill-formed
// UTF-8 under preference keys: the accepted notice stands, no update is
// claimed, the settings load, and the tone starts.
TEST(SessionHarness, UnreadablePreferenceRowsClaimNoUpdateAndTheToneStarts) {
  auto alsa = AlsaFixture::with_sink();
  ScopedEnv no_display("DISPLAY", std::nullopt);
  TempDir dir;
  {
    std::filesystem::create_directories(dir / "data");
    auto storage = storage::StorageState::open(dir / "data" / storage::kDatabaseFileName);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    const auto db = (*storage)->connection().lock();
    ASSERT_TRUE(storage::set_pref(*db, "safety_warning_accepted", "true").has_value());
    // The acknowledged version equals kVersion, so get_safety_status reports no
    // re-acknowledgement.
    ASSERT_TRUE(storage::set_pref(*db, "safety_ack_version", kVersion).has_value());
    // The carrier_frequency row is stored as a BLOB. get_prefs still reports 200.0, so that row is
    // not taken as the setting.
    db->exec(
        "INSERT INTO user_prefs (key, value) VALUES ('theme', x'00ff'), "
        "('language', CAST(x'c0af' AS TEXT)), ('carrier_frequency', x'313530')");
  }
  HarnessProcess harness(dir / "data", dir / "stderr");

  const Json safety = harness.answer(R"({"cmd": "get_safety_status"})");
  ASSERT_TRUE(safety.contains("ok")) << safety.dump();
  EXPECT_EQ(safety["ok"]["acknowledged"], true);
  EXPECT_EQ(safety["ok"]["requires_reack"], false);
  const Json prefs = harness.answer(R"({"cmd": "get_prefs"})");
  ASSERT_TRUE(prefs.contains("ok")) << prefs.dump();
  EXPECT_EQ(prefs["ok"]["carrier_frequency"], 200.0);
  // The engine starts playing without any call because safety was accepted. The startup log line
  // checked below records that attempt.
  EXPECT_EQ(harness.answer(R"({"cmd": "get_status"})")["ok"]["transport_state"], "playing");

  harness.close_input();
  ASSERT_EQ(harness.wait_exit(), 0) << harness.stderr_text();
  const std::string errors = harness.stderr_text();
  EXPECT_NE(errors.find("Startup: engine auto-start attempted (safety accepted)"),
            std::string::npos)
      << errors;
  EXPECT_EQ(errors.find("Startup sync failed"), std::string::npos) << errors;
  // Samples in the sink show that the tone really played despite the unreadable rows.
  EXPECT_FALSE(alsa->played_samples().empty()) << "no sound reached the sink";
}

TEST(SessionHarness, BreakEventOnThe180thTickAndDiscomfortStopSilencesAtOnce) {
  auto alsa = AlsaFixture::with_sink();
  ScopedEnv no_display("DISPLAY", std::nullopt);
  TempDir dir;
  HarnessProcess harness(dir / "data", dir / "stderr");

  // The override answers with the context name "Coding", and the player starts at once.
  ASSERT_EQ(harness.answer(R"({"cmd": "set_manual_override", "args": {"contextType": "coding"}})"),
            Json({{"ok", "Coding"}}));
  EXPECT_EQ(harness.answer(R"({"cmd": "get_status"})")["ok"]["transport_state"], "playing");

  // Ticks 1 to 179 each give only their answer, with no event line.
  for (int tick = 1; tick <= 179; ++tick) {
    const auto lines = harness.call(R"({"cmd": "tick_session"})");
    ASSERT_EQ(lines.size(), 1u) << "an event before the limit, at tick " << tick;
  }
  // Each tick adds 30 seconds: 179 × 30 = 5370.
  EXPECT_EQ(harness.answer(R"({"cmd": "get_session_info"})")["ok"]["elapsed_seconds"], 5370);

  const Json break_event = {{"event", "break-required"}, {"payload", nullptr}};
  // The 180th tick reaches 5400 seconds (180 × 30). The break-required event comes before the
  // answer, which reports the session as inactive with nothing remaining.
  const auto at_limit = harness.call(R"({"cmd": "tick_session"})");
  ASSERT_EQ(at_limit.size(), 2u);
  EXPECT_EQ(at_limit[0], break_event);
  EXPECT_EQ(at_limit[1], Json({{"ok",
                                {{"session_active", false},
                                 {"elapsed_seconds", 5400},
                                 {"remaining_seconds", 0},
                                 {"break_required", true}}}}));
  // A tick past the limit still counts, reaching 5430, and emits the event again.
  const auto past_limit = harness.call(R"({"cmd": "tick_session"})");
  ASSERT_EQ(past_limit.size(), 2u);
  EXPECT_EQ(past_limit[0], break_event);
  EXPECT_EQ(past_limit[1]["ok"]["elapsed_seconds"], 5430);

  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(harness.answer(R"({"cmd": "discomfort_stop"})"), Json({{"ok", nullptr}}));
  // The engine is gone: its stream was closed, so the file holds all it
  // played, and nothing more arrives.
  const auto played = alsa->played_samples();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(alsa->played_samples().size(), played.size());
  // No fade: the last buffer before the stop still plays at full gain.
  const auto left = channel_of(played, 2, 0);
  // 4800 left samples is 0.1 s. The last 2400, or 50 ms, still peak at the 0.025 volume, so the
  // stop did not fade the tone.
  ASSERT_GE(left.size(), 4800u);
  EXPECT_NEAR(peak(std::span(left).last(2400)), 0.025f, 0.001f);

  const Json status = harness.answer(R"({"cmd": "get_status"})")["ok"];
  EXPECT_EQ(status["transport_state"], "paused") << "the stop holds the player until Play";
  const Json safety = harness.answer(R"({"cmd": "get_safety_status"})")["ok"];
  EXPECT_EQ(safety["discomfort_active"], true);
  // A full day is 86,400 seconds. The bound leaves one second for the time that passes between the
  // stop and this check.
  EXPECT_GE(safety["discomfort_remaining_seconds"].get<std::int64_t>(), 86'399);
}

TEST(SessionHarness, SignInRoundTripDeliversTheTokenOnce) {
  auto alsa = AlsaFixture::without_device();
  TempDir dir;
  HarnessProcess harness(dir / "data", dir / "stderr");

  // Polling before any start is an error, not an empty result.
  EXPECT_EQ(harness.answer(R"({"cmd": "poll_auth_server"})"),
            Json({{"err", "No auth server running"}}));
  const Json started =
      harness.answer(R"({"cmd": "start_auth_server", "args": {"state": "a1b2c3d4e5"}})");
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  // The start answer's ok value is the listening port on the loopback address.
  const auto port = started["ok"].get<std::uint16_t>();
  EXPECT_EQ(harness.answer(R"({"cmd": "poll_auth_server"})"), Json({{"ok", nullptr}}));

  // The state matches the one given at start. The token is percent-encoded: "%2B" becomes '+' and
  // '+' becomes a space, which gives "tok+en 1".
  const std::string answer =
      http_get(port, "GET /callback?token=tok%2Ben+1&state=a1b2c3d4e5 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(
      answer,
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
      "Content-Length: 15\r\nConnection: close\r\n\r\n{\"status\":\"ok\"}");

  EXPECT_EQ(harness.answer(R"({"cmd": "poll_auth_server"})"), Json({{"ok", "tok+en 1"}}));
  // A second poll gives null, so the token is handed over only once.
  EXPECT_EQ(harness.answer(R"({"cmd": "poll_auth_server"})"), Json({{"ok", nullptr}}));
  EXPECT_EQ(harness.answer(R"({"cmd": "start_auth_server", "args": {"state": "x"}})"),
            Json({{"err", "Auth server already running"}}));
  EXPECT_EQ(harness.answer(R"({"cmd": "stop_auth_server"})"), Json({{"ok", nullptr}}));
  EXPECT_EQ(harness.answer(R"({"cmd": "poll_auth_server"})"),
            Json({{"err", "No auth server running"}}));
  harness.close_input();
  EXPECT_EQ(harness.wait_exit(), 0);
  // The decoded token must not appear anywhere in the standard error log.
  EXPECT_EQ(harness.stderr_text().find("tok+en"), std::string::npos) << "the token reached a log";
}

}  // namespace
}  // namespace lumivane::test
