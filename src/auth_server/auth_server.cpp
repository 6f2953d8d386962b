// The socket side of the sign-in server: the accept loop with its time limit
// and one bounded read and write per connection.

#include "auth_server/auth_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include "support/log.h"

namespace lumivane::auth_server {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "lumivane_lib::auth_server";
constexpr std::string_view kTimedOutError = "Sign-in timed out. Please try again.";

// One read per connection; a request longer than this is judged by its start.
constexpr std::size_t kRequestBytes = 8192;

// A silent peer is waited for in slices this long, so that a stop or the
// limit ends the wait soon after it comes.
constexpr std::chrono::milliseconds kReadSlice = 200ms;

std::string system_error_text(int err) { return std::system_category().message(err); }

std::string peer_text(const sockaddr_storage& peer) {
  if (peer.ss_family != AF_INET) return "unknown";
  const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
  std::array<char, INET_ADDRSTRLEN> address{};
  if (::inet_ntop(AF_INET, &in.sin_addr, address.data(), address.size()) == nullptr)
    return "unknown";
  return fmt::format("{}:{}", address.data(), ntohs(in.sin_port));
}

bool is_done(AuthServerState& state) { return state.lock()->done; }

// Waits until the connection has something to read (or has closed or failed,
// which the read then reports). False when the server was stopped or its
// limit passed first.
bool wait_readable(int connection, AuthServerState& state, Clock::time_point deadline) {
  while (true) {
    const auto now = Clock::now();
    if (now > deadline || is_done(state)) return false;
    // Wake just past the deadline rather than up to a whole slice after it.
    const auto to_deadline = std::chrono::ceil<std::chrono::milliseconds>(deadline - now) + 1ms;
    const auto slice = std::min(kReadSlice, to_deadline);
    pollfd wanted{.fd = connection, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(slice.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

enum class AcceptResult { Connection, Idle, Failed };

struct Accepted {
  AcceptResult result;
  UniqueFd connection;
  sockaddr_storage peer;
};

Accepted accept_one(int listener) {
  while (true) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // No SOCK_NONBLOCK: the accepted socket is blocking, whatever the listener is.
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd >= 0) return {AcceptResult::Connection, UniqueFd(fd), peer};
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) return {AcceptResult::Idle, UniqueFd(), peer};
    log::error(kLogTarget,
               fmt::format("[lumivane:auth] loopback accept error: {}", system_error_text(err)));
    return {AcceptResult::Failed, UniqueFd(), peer};
  }
}

}  // namespace

std::expected<void, std::error_code> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a browser that has gone away must not kill the program.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    // A write that takes nothing would otherwise loop for ever.
    if (sent == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

void serve_connection(int connection, AuthServerState& state,
                      std::chrono::steady_clock::time_point deadline) {
  if (!wait_readable(connection, state, deadline)) return;
  std::array<char, kRequestBytes> buffer{};
  const ssize_t received = ::read(connection, buffer.data(), buffer.size());
  if (received <= 0) return;
  const std::string answer =
      answer_request(std::string_view(buffer.data(), static_cast<std::size_t>(received)), state);
  // A peer that cannot take the answer has nothing left to learn from us.
  (void)send_all(connection, answer);
}

void run_auth_server(UniqueFd listener, std::shared_ptr<AuthServerState> state,
                     ServerTiming timing) {
  const auto start = Clock::now();
  const auto deadline = start + timing.limit;
  while (true) {
    if (is_done(*state)) break;
    if (Clock::now() > deadline) {
      // The text names the program's fixed limit even when a test shortens it.
      log::warn(kLogTarget, "[lumivane:auth] loopback server timed out after 30s");
      state->lock()->error = std::string(kTimedOutError);
      break;
    }
    Accepted accepted = accept_one(listener.get());
    if (accepted.result == AcceptResult::Failed) break;
    if (accepted.result == AcceptResult::Idle) {
      std::this_thread::sleep_for(timing.idle_sleep);
      continue;
    }
    log::info(kLogTarget,
              fmt::format("[lumivane:auth] loopback connection from {}", peer_text(accepted.peer)));
    serve_connection(accepted.connection.get(), *state, deadline);
  }
  log::info(kLogTarget, "[lumivane:auth] loopback server thread exiting");
  // Closing the listener makes later connections to the port fail at once.
  listener.reset();
  state.reset();
}

}  // namespace lumivane::auth_server
