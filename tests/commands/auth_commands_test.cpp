// The sign-in commands against the real loopback server: every callback is a
// real HTTP request over a TCP connection to 127.0.0.1.
#include "commands/auth_commands.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/log_capture.h"
#include "support/unique_fd.h"

namespace lumivane::commands {
namespace {

using auth_server::ServerTiming;
using test::LogCapture;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using namespace std::chrono_literals;

const std::string kAuthLog = "[lumivane_lib::commands][INFO] [lumivane:auth] ";
const std::string kTimedOut = "Sign-in timed out. Please try again.";

// A short idle sleep keeps stops quick; the time limit stays long unless a
// test is about it.
constexpr ServerTiming kQuick{.limit = 30'000ms, .idle_sleep = 10ms};

// Sends one request to the server on `port` and answers everything it wrote
// back before closing, or "" when nothing could be exchanged.
std::string http_exchange(std::uint16_t port, std::string_view request) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return "";
  // Only a guard against a hung test, never a measure of speed.
  const timeval guard{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return "";
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return "";

  std::string answer;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

std::string callback(std::uint16_t port, std::string_view query) {
  return http_exchange(port, "GET /callback?" + std::string(query) + " HTTP/1.1\r\n\r\n");
}

// What a poll answers: a token, no token yet, or an error text.
using Polled = std::expected<std::optional<std::string>, std::string>;
const Polled kNoToken{std::nullopt};
Polled token(std::string text) { return Polled(std::optional<std::string>(std::move(text))); }
std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\n";
constexpr std::string_view kMismatch = "{\"error\":\"state_mismatch\"}";

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class AuthCommandsTest : public ::testing::Test {
 protected:
  // Every test leaves no server behind for the next one.
  void TearDown() override { stop_auth_server(slot_); }

  std::uint16_t start(std::string_view state, ServerTiming timing = kQuick) {
    const auto port = start_auth_server(state, slot_, timing);
    EXPECT_TRUE(port.has_value()) << port.error();
    return port.value_or(0);
  }

  AuthServerSlot slot_;
  AuthTokenState auth_;
};

TEST_F(AuthCommandsTest, CommandsWithoutServer) {
  LogCapture capture;
  EXPECT_EQ(poll_auth_server(slot_), failure("No auth server running"));
  stop_auth_server(slot_);
  EXPECT_FALSE(slot_.handle.lock()->has_value());
  for (const auto& message : capture.messages())
    EXPECT_THAT(message, Not(HasSubstr("[lumivane_lib::commands]")));
}

TEST_F(AuthCommandsTest, SecondStartFailsAndFirstServerGoesOn) {
  const std::uint16_t port = start("S");
  EXPECT_EQ(start_auth_server("T", slot_, kQuick), failure("Auth server already running"));
  EXPECT_EQ(slot_.handle.lock()->value().port, port);

  EXPECT_THAT(callback(port, "token=abc&state=S"), StartsWith(kOk));
  EXPECT_EQ(poll_auth_server(slot_), token("abc"));
}

TEST_F(AuthCommandsTest, RoundTripThenRestart) {
  LogCapture capture;
  const std::uint16_t first = start("S");
  EXPECT_NE(first, 0);
  EXPECT_EQ(poll_auth_server(slot_), kNoToken);

  EXPECT_THAT(callback(first, "token=abc&state=S"), StartsWith(kOk));
  EXPECT_EQ(poll_auth_server(slot_), token("abc"));
  EXPECT_EQ(poll_auth_server(slot_), kNoToken);

  // The server has ended with its token, yet the slot still holds it.
  EXPECT_EQ(start_auth_server("S2", slot_, kQuick), failure("Auth server already running"));

  stop_auth_server(slot_);
  EXPECT_EQ(poll_auth_server(slot_), failure("No auth server running"));

  // A new server with its own expected state: the old state no longer fits.
  const std::uint16_t second = start("S2");
  EXPECT_THAT(callback(second, "token=abc&state=S"), HasSubstr(kMismatch));
  EXPECT_EQ(poll_auth_server(slot_), kNoToken);
  EXPECT_THAT(callback(second, "token=def&state=S2"), StartsWith(kOk));
  EXPECT_EQ(poll_auth_server(slot_), token("def"));

  const auto messages = capture.messages();
  const std::string started = kAuthLog + "Loopback server started on port ";
  EXPECT_EQ(count_of(messages, started + std::to_string(first)), 1u);
  EXPECT_EQ(count_of(messages, started + std::to_string(second)), 1u);
  EXPECT_EQ(count_of(messages, kAuthLog + "Loopback server stopped"), 1u);
}

TEST_F(AuthCommandsTest, TimeOutIsReportedByEveryPollUntilStop) {
  start("S", ServerTiming{.limit = 300ms, .idle_sleep = 10ms});

  // Polls answer null until the server gives up; the deadline only keeps a
  // broken server from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  Polled polled;
  while ((polled = poll_auth_server(slot_)).has_value() &&
         std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(*polled, std::nullopt);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(polled, failure(kTimedOut));
  EXPECT_EQ(poll_auth_server(slot_), failure(kTimedOut));
  EXPECT_EQ(poll_auth_server(slot_), failure(kTimedOut));

  stop_auth_server(slot_);
  EXPECT_EQ(poll_auth_server(slot_), failure("No auth server running"));
}

// A stop tells an idle server to end: it closes its listener, after which
// the port refuses connections.
TEST_F(AuthCommandsTest, StopEndsAnIdleServer) {
  LogCapture capture;
  const std::uint16_t port = start("S");
  EXPECT_THAT(callback(port, "token=&state=S"), HasSubstr("missing_token"));
  stop_auth_server(slot_);
  EXPECT_FALSE(slot_.handle.lock()->has_value());
  EXPECT_EQ(count_of(capture.messages(), kAuthLog + "Loopback server stopped"), 1u);

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!http_exchange(port, "OPTIONS /callback HTTP/1.1\r\n\r\n").empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(http_exchange(port, "OPTIONS /callback HTTP/1.1\r\n\r\n"), "");
}

TEST_F(AuthCommandsTest, EmptyStateMatchesOnlyAnEmptyState) {
  const std::uint16_t port = start("");
  for (const std::string_view query : {"token=abc", "token=abc&state=x", "token=abc&state=%20"}) {
    EXPECT_THAT(callback(port, query), HasSubstr(kMismatch)) << query;
    EXPECT_EQ(poll_auth_server(slot_), kNoToken) << query;
  }
  EXPECT_THAT(callback(port, "token=abc&state="), StartsWith(kOk));
  EXPECT_EQ(poll_auth_server(slot_), token("abc"));
}

// With no descriptor left the socket cannot be opened: the command fails
// with the step's text and stores nothing, and a later start succeeds.
TEST_F(AuthCommandsTest, SocketFailureLeavesSlotEmpty) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<UniqueFd> filler;
  std::expected<std::uint16_t, std::string> failed;
  {
    rlimit tight = saved;
    tight.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (;;) {
      UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!fd.valid()) break;
      filler.push_back(std::move(fd));
    }
    failed = start_auth_server("S", slot_, kQuick);
    filler.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  }
  EXPECT_EQ(failed, failure("Failed to start auth server: bind loopback: Too many open files"));
  EXPECT_FALSE(slot_.handle.lock()->has_value());

  const std::uint16_t port = start("S");
  EXPECT_THAT(callback(port, "token=abc&state=S"), StartsWith(kOk));
}

TEST_F(AuthCommandsTest, DesktopTokenSetAndClear) {
  LogCapture capture;
  set_desktop_auth("", auth_);
  EXPECT_EQ(auth_.token.get(), std::optional<std::string>(""));
  set_desktop_auth("tok-1", auth_);
  EXPECT_EQ(auth_.token.get(), std::optional<std::string>("tok-1"));

  clear_desktop_auth(auth_);
  clear_desktop_auth(auth_);
  EXPECT_EQ(auth_.token.get(), std::nullopt);

  const auto messages = capture.messages();
  EXPECT_EQ(count_of(messages, kAuthLog + "Desktop auth token stored"), 2u);
  EXPECT_EQ(count_of(messages, kAuthLog + "Desktop auth token cleared"), 2u);
}

// The token passes through the callback, the poll and the token state; no
// line of either side's log may carry it.
TEST_F(AuthCommandsTest, TokenNeverLogged) {
  const std::string secret = "tok-Q7x9secretZ";
  LogCapture capture;
  const std::uint16_t port = start("state-abcdef12345");
  EXPECT_THAT(callback(port, "token=" + secret + "&state=state-abcdef12345"), StartsWith(kOk));
  const auto polled = poll_auth_server(slot_);
  ASSERT_EQ(polled, token(secret));
  set_desktop_auth(**polled, auth_);
  stop_auth_server(slot_);
  clear_desktop_auth(auth_);

  // Wait for the server thread's last line, so the whole round trip is seen.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!capture.contains("loopback server thread exiting") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(capture.contains("loopback server thread exiting"));

  const auto lines = capture.lines();
  EXPECT_GE(lines.size(), 6u);
  for (const auto& line : lines) EXPECT_THAT(line, Not(HasSubstr("Q7x9secret"))) << line;
}

}  // namespace
}  // namespace lumivane::commands
