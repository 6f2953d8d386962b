// The sign-in server thread on real loopback sockets: how it ends (token,
// stop, limit, accept failure), that it goes on after every other request,
// that silent connections hold up neither a real callback nor a stop nor the
// limit, the one-read bound on a request with its answer delivered whole,
// and that a process may exit right after a stop.

#include "auth_server/auth_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "auth_server/loopback.h"
#include "commands/auth_commands.h"
#include "fixtures/log_capture.h"

namespace lumivane::auth_server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Contains;
using testing::HasSubstr;

constexpr std::string_view kServerLog = "[lumivane_lib::auth_server]";
constexpr std::string_view kExitLine =
    "[lumivane_lib::auth_server][INFO] [lumivane:auth] loopback server thread exiting";
constexpr std::string_view kTimeOutLine =
    "[lumivane_lib::auth_server][WARN] [lumivane:auth] loopback server timed out after 30s";

// Short idle sleeps keep the tests quick; the limit is long enough never to
// be reached unless a test sets its own.
constexpr ServerTiming kQuick{.limit = 20'000ms, .idle_sleep = 20ms};

std::string answer_with_status(std::string_view status_line, std::string_view body) {
  return fmt::format(
      "{}\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      status_line, body.size(), body);
}

const std::string kOk = answer_with_status("HTTP/1.1 200 OK", R"({"status":"ok"})");
const std::string kStateMismatch =
    answer_with_status("HTTP/1.1 400 Bad Request", R"({"error":"state_mismatch"})");
const std::string kMissingToken =
    answer_with_status("HTTP/1.1 400 Bad Request", R"({"error":"missing_token"})");
const std::string kNoContent =
    "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\n"
    "Content-Length: 0\r\n\r\n";

AuthServerFields fields_expecting(std::string expected_state) {
  AuthServerFields fields;
  fields.expected_state = std::move(expected_state);
  return fields;
}

// The server thread of one test, joined when the test ends (the program
// itself detaches it).
class ServerThread {
 public:
  explicit ServerThread(std::string expected_state, ServerTiming timing = kQuick,
                        UniqueFd listener = UniqueFd())
      : state_(std::make_shared<AuthServerState>(fields_expecting(std::move(expected_state)))) {
    if (!listener.valid()) {
      test::Listener opened = test::make_listener();
      listener = std::move(opened.fd);
      port_ = opened.port;
    }
    std::promise<void> exited;
    exited_ = exited.get_future();
    thread_ = std::thread(
        [fd = std::move(listener), state = state_, timing, exited = std::move(exited)]() mutable {
          run_auth_server(std::move(fd), std::move(state), timing);
          exited.set_value();
        });
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;
  ~ServerThread() {
    stop();
    thread_.join();
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  AuthServerState& state() { return *state_; }

  void stop() { state_->lock()->done = true; }

  // Whether the thread has left run_auth_server within `within`.
  bool exits_within(std::chrono::milliseconds within) {
    return exited_.wait_for(within) == std::future_status::ready;
  }

 private:
  std::shared_ptr<AuthServerState> state_;
  std::uint16_t port_ = 0;
  std::future<void> exited_;
  std::thread thread_;
};

bool eventually_logged(const test::LogCapture& capture, std::string_view fragment) {
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    if (capture.contains(fragment)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

bool port_refuses(std::uint16_t port) {
  const UniqueFd client = test::connect_to(port);
  return !client.valid() && errno == ECONNREFUSED;
}

class AuthServer : public testing::Test {
 protected:
  test::LogCapture capture_;
};

TEST_F(AuthServer, AcceptedCallbackHandsOverTheTokenAndEnds) {
  ServerThread server("abc123");
  const UniqueFd client = test::connect_to(server.port());
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(
      send_all(client.get(),
               "GET /callback?token=tok%2Ben+1&state=abc123 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(test::read_to_end(client.get()), kOk);

  ASSERT_TRUE(server.exits_within(5s));
  const auto fields = server.state().get();
  EXPECT_EQ(fields.token, "tok+en 1");
  EXPECT_TRUE(fields.done);
  EXPECT_EQ(fields.error, std::nullopt);
  EXPECT_THAT(capture_.messages(),
              Contains(fmt::format("{}[INFO] [lumivane:auth] loopback connection from 127.0.0.1:{}",
                                   kServerLog, test::local_port(client.get()))));
  EXPECT_THAT(capture_.messages(), Contains(std::string(kExitLine)));
  EXPECT_TRUE(port_refuses(server.port()));
}

TEST_F(AuthServer, AnswersEveryOtherRequestAndGoesOn) {
  ServerThread server("abc123");
  const struct {
    std::string_view request;
    const std::string& answer;
  } steps[] = {
      {"OPTIONS /callback HTTP/1.1\r\nOrigin: https://example.invalid\r\n\r\n", kNoContent},
      {"POST /callback HTTP/1.1\r\nContent-Length: 0\r\n\r\n", kNoContent},
      {"GET /callback?token=&state=abc123 HTTP/1.1\r\n\r\n", kMissingToken},
      {"GET /callback?state=abc123 HTTP/1.1\r\n\r\n", kMissingToken},
      {"GET /callback?token=t&state=ABC123 HTTP/1.1\r\n\r\n", kStateMismatch},
      {"GET /callback?token=t&state=abc123", kStateMismatch},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(test::exchange(server.port(), step.request), step.answer) << step.request;
    const auto fields = server.state().get();
    EXPECT_EQ(fields.token, std::nullopt);
    EXPECT_FALSE(fields.done);
  }

  // A peer that closes without sending gets nothing and changes nothing.
  {
    const UniqueFd client = test::connect_to(server.port());
    ASSERT_TRUE(client.valid());
    ::shutdown(client.get(), SHUT_WR);
    EXPECT_EQ(test::read_to_end(client.get()), "");
  }

  // Still listening: a target that only begins with /callback is the callback.
  EXPECT_EQ(
      test::exchange(server.port(), "GET /callback/done?token=last&state=abc123 HTTP/1.1\r\n\r\n"),
      kOk);
  ASSERT_TRUE(server.exits_within(5s));
  EXPECT_EQ(server.state().get().token, "last");
}

// Sends the whole request first, then reads the answer to the end.
test::Received send_then_read(std::uint16_t port, std::string_view request) {
  const UniqueFd client = test::connect_to(port);
  if (!client.valid()) throw std::runtime_error("connect failed");
  if (!send_all(client.get(), request)) throw std::runtime_error("send failed");
  return test::read_answer(client.get());
}

TEST_F(AuthServer, JudgesARequestByItsFirst8192BytesAndAnswersItWhole) {
  ServerThread server("abc123");
  const std::string padding(9000, 'A');
  // Here state= lies past byte 8192, so it is not seen. The bytes past the
  // one read are still unread when the answer goes out; the answer must
  // arrive whole and the connection close without a reset.
  const auto mismatch = send_then_read(
      server.port(), "GET /callback?token=t&pad=" + padding + "&state=abc123 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(mismatch.bytes, kStateMismatch);
  EXPECT_FALSE(mismatch.reset);
  // Here everything that matters is in the first bytes; the rest is ignored.
  const auto ok = send_then_read(
      server.port(),
      "GET /callback?token=t&state=abc123 HTTP/1.1\r\nX-Pad: " + padding + "\r\n\r\n");
  EXPECT_EQ(ok.bytes, kOk);
  EXPECT_FALSE(ok.reset);
  ASSERT_TRUE(server.exits_within(5s));
  EXPECT_EQ(server.state().get().token, "t");
}

TEST_F(AuthServer, ClientThatKeepsSendingAfterTheAnswerIsClosedWithinBounds) {
  ServerThread server("abc123",
                      ServerTiming{.limit = 20'000ms, .idle_sleep = 20ms, .drain_limit = 300ms});
  const UniqueFd client = test::connect_to(server.port());
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(send_all(client.get(), "OPTIONS /callback HTTP/1.1\r\n\r\n"));
  // The answer, then the end of what the server sends.
  EXPECT_EQ(test::read_to_end(client.get()), kNoContent);
  // Whatever the client sends now is dropped; past the drain bound the
  // server closes, so writing eventually fails instead of going on for ever.
  const std::string more(4096, 'B');
  bool write_failed = false;
  const auto give_up = Clock::now() + 10s;
  while (!write_failed && Clock::now() < give_up) {
    write_failed = !send_all(client.get(), more);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(write_failed);
  // The server itself went on listening.
  EXPECT_EQ(test::exchange(server.port(), "GET /callback?token=t&state=abc123 HTTP/1.1\r\n\r\n"),
            kOk);
}

TEST_F(AuthServer, StopEndsTheServer) {
  ServerThread server("abc123");
  server.stop();
  ASSERT_TRUE(server.exits_within(5s));
  EXPECT_THAT(capture_.messages(), Contains(std::string(kExitLine)));
  EXPECT_EQ(server.state().get().error, std::nullopt);
  EXPECT_TRUE(port_refuses(server.port()));
}

TEST_F(AuthServer, GivesUpAfterItsLimit) {
  ServerThread server("abc123", ServerTiming{.limit = 300ms, .idle_sleep = 20ms});
  ASSERT_TRUE(server.exits_within(5s));
  const auto fields = server.state().get();
  EXPECT_EQ(fields.error, "Sign-in timed out. Please try again.");
  EXPECT_FALSE(fields.done);
  EXPECT_EQ(fields.token, std::nullopt);
  EXPECT_THAT(capture_.messages(),
              testing::IsSupersetOf({std::string(kTimeOutLine), std::string(kExitLine)}));
  EXPECT_TRUE(port_refuses(server.port()));
}

TEST_F(AuthServer, RealLimitIsThirtySecondsInclusive) {
  const auto started = Clock::now();
  ServerThread server("abc123", ServerTiming{});
  std::this_thread::sleep_until(started + 29'500ms);
  EXPECT_EQ(server.state().get().error, std::nullopt);
  EXPECT_FALSE(server.exits_within(0ms));
  // Past the limit the next pass (at most one idle sleep later) gives up.
  ASSERT_TRUE(server.exits_within(
      std::chrono::ceil<std::chrono::milliseconds>(started + 31s - Clock::now())));
  EXPECT_EQ(server.state().get().error, "Sign-in timed out. Please try again.");
}

std::size_t connections_logged(const test::LogCapture& capture) {
  const auto messages = capture.messages();
  return static_cast<std::size_t>(std::count_if(
      messages.begin(), messages.end(),
      [](const auto& m) { return m.find("loopback connection from") != std::string::npos; }));
}

bool eventually_connections_logged(const test::LogCapture& capture, std::size_t count) {
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    if (connections_logged(capture) >= count) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST_F(AuthServer, SilentConnectionDoesNotHoldUpTheCallbackBehindIt) {
  // A browser opens a spare connection ahead of need and sends nothing on it.
  ServerThread server(
      "abc123", ServerTiming{.limit = 20'000ms, .idle_sleep = 200ms, .silent_limit = 15'000ms});
  const UniqueFd silent = test::connect_to(server.port());
  ASSERT_TRUE(silent.valid());
  ASSERT_TRUE(eventually_connections_logged(capture_, 1));

  // A request behind it is answered while the silent connection is still
  // open, so it was not served after it.
  EXPECT_EQ(test::exchange(server.port(), "GET /callback?token=&state=abc123 HTTP/1.1\r\n\r\n"),
            kMissingToken);
  EXPECT_TRUE(test::open_and_quiet(silent.get()));
  EXPECT_EQ(test::exchange(server.port(), "GET /callback?token=tok&state=abc123 HTTP/1.1\r\n\r\n"),
            kOk);
  EXPECT_EQ(server.state().get().token, "tok");

  // With the token taken the server ends, closing the silent one unanswered.
  ASSERT_TRUE(server.exits_within(5s));
  EXPECT_EQ(test::read_to_end(silent.get()), "");
}

TEST_F(AuthServer, SilentConnectionIsClosedUnansweredAfterItsLimit) {
  ServerThread server("abc123",
                      ServerTiming{.limit = 20'000ms, .idle_sleep = 20ms, .silent_limit = 300ms});
  const UniqueFd silent = test::connect_to(server.port());
  ASSERT_TRUE(silent.valid());
  EXPECT_EQ(test::read_to_end(silent.get()), "");
  // The server goes on.
  EXPECT_FALSE(server.exits_within(0ms));
  EXPECT_EQ(test::exchange(server.port(), "GET /callback?token=t&state=abc123 HTTP/1.1\r\n\r\n"),
            kOk);
}

TEST_F(AuthServer, ManySilentConnectionsMakeRoomForTheCallback) {
  ServerThread server(
      "abc123", ServerTiming{.limit = 20'000ms, .idle_sleep = 20ms, .silent_limit = 15'000ms});
  std::vector<UniqueFd> silent;
  for (std::size_t i = 0; i < kMaxOpenConnections; ++i) {
    silent.push_back(test::connect_to(server.port()));
    ASSERT_TRUE(silent.back().valid());
    // One at a time, so the server has taken them in this order.
    ASSERT_TRUE(eventually_connections_logged(capture_, i + 1));
  }

  EXPECT_EQ(test::exchange(server.port(), "GET /callback?state=abc123 HTTP/1.1\r\n\r\n"),
            kMissingToken);
  // The one that waited longest was closed to make room; the others stayed.
  EXPECT_EQ(test::read_to_end(silent.front().get()), "");
  EXPECT_TRUE(test::open_and_quiet(silent.back().get()));
  EXPECT_EQ(test::exchange(server.port(), "GET /callback?token=t&state=abc123 HTTP/1.1\r\n\r\n"),
            kOk);
}

// start_auth_server, stop_auth_server, exit at once: the server thread is
// not joined and may still be logging while the process ends.
TEST(AuthServerExit, ExitRightAfterAStopNeverCrashes) {
  constexpr int kRuns = 200;
  int crashed = 0;
  for (int run = 0; run < kRuns; ++run) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child's log lines are only noise here.
      std::freopen("/dev/null", "w", stdout);
      commands::AuthServerSlot slot;
      if (!commands::start_auth_server("abc", slot)) ::_exit(3);
      commands::stop_auth_server(slot);
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++crashed;
  }
  EXPECT_EQ(crashed, 0) << "of " << kRuns << " runs";
}

TEST_F(AuthServer, SilentClientDoesNotDelayAStop) {
  ServerThread server("abc123", ServerTiming{});
  const UniqueFd client = test::connect_to(server.port());
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(eventually_logged(capture_, "loopback connection from"));

  server.stop();
  EXPECT_TRUE(server.exits_within(1s));
  // Closed without an answer.
  EXPECT_EQ(test::read_to_end(client.get()), "");
}

TEST_F(AuthServer, SilentClientDoesNotDelayTheLimit) {
  ServerThread server("abc123", ServerTiming{.limit = 500ms, .idle_sleep = 20ms});
  const UniqueFd client = test::connect_to(server.port());
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(eventually_logged(capture_, "loopback connection from"));

  EXPECT_TRUE(server.exits_within(1500ms));
  EXPECT_EQ(server.state().get().error, "Sign-in timed out. Please try again.");
  EXPECT_EQ(test::read_to_end(client.get()), "");
}

TEST_F(AuthServer, AcceptFailureEndsTheServerWithoutAnError) {
  // A socket that is not listening cannot accept.
  UniqueFd not_listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  ASSERT_TRUE(not_listening.valid());
  ServerThread server("abc123", kQuick, std::move(not_listening));
  ASSERT_TRUE(server.exits_within(5s));
  EXPECT_THAT(
      capture_.messages(),
      testing::IsSupersetOf({std::string(kServerLog) +
                                 "[ERROR] [lumivane:auth] loopback accept error: Invalid argument",
                             std::string(kExitLine)}));
  const auto fields = server.state().get();
  EXPECT_EQ(fields.error, std::nullopt);
  EXPECT_FALSE(fields.done);
}

TEST(SendAll, WritesEveryByte) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd writer(pair[0]);
  UniqueFd reader(pair[1]);
  // Far more than a socket buffer, so it takes many partial writes.
  std::string bytes(4 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);

  auto received = std::async(std::launch::async, [&] { return test::read_to_end(reader.get()); });
  EXPECT_TRUE(send_all(writer.get(), bytes));
  writer.reset();
  EXPECT_TRUE(received.get() == bytes);
}

TEST(SendAll, ReportsAClosedPeerWithoutSignal) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd writer(pair[0]);
  ::close(pair[1]);
  // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
  const auto sent = send_all(writer.get(), "answer");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), std::error_code(EPIPE, std::system_category()));
}

}  // namespace
}  // namespace lumivane::auth_server
