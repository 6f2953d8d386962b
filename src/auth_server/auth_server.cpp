// The socket side of the sign-in server: one loop that waits on the listener
// and every open connection together, answers each connection when its
// request arrives, and ends on a token, a stop, its time limit or an accept
// failure.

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
#include <span>
#include <thread>
#include <vector>

#include "support/log.h"

namespace lumivane::auth_server {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "lumivane_lib::auth_server";
constexpr std::string_view kTimedOutError = "Sign-in timed out. Please try again.";

// One read per connection; a request longer than this is judged by its start.
constexpr std::size_t kRequestBytes = 8192;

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

// Time until `when`, rounded up and just past it, so a wait that ends there
// finds it passed; never negative.
std::chrono::milliseconds wait_until(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0ms;
  return std::chrono::ceil<std::chrono::milliseconds>(when - now) + 1ms;
}

struct Connection {
  enum class Phase { AwaitingRequest, Draining };

  UniqueFd fd;
  Phase phase = Phase::AwaitingRequest;
  Clock::time_point opened;
  // Closed at this instant: the silent limit while awaiting the request,
  // the drain limit after the answer.
  Clock::time_point deadline;
  std::size_t drained = 0;
};

// Answers the one read of a connection. After the answer the sending side is
// shut and the connection drains what the client still sends, because
// closing a socket with unread input makes the kernel reset the connection,
// and the client may then lose the answer.
void serve_request(Connection& connection, AuthServerState& state, const ServerTiming& timing) {
  std::array<char, kRequestBytes> buffer{};
  const ssize_t received = ::recv(connection.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (received <= 0) {
    // Failed, or the peer closed without sending: no answer.
    connection.fd.reset();
    return;
  }
  const std::string answer =
      answer_request(std::string_view(buffer.data(), static_cast<std::size_t>(received)), state);
  // A peer that cannot take the answer has nothing left to learn from us.
  if (!send_all(connection.fd.get(), answer)) {
    connection.fd.reset();
    return;
  }
  ::shutdown(connection.fd.get(), SHUT_WR);
  connection.phase = Connection::Phase::Draining;
  connection.deadline = Clock::now() + timing.drain_limit;
}

void drain(Connection& connection) {
  std::array<char, 4096> scratch{};
  const ssize_t received =
      ::recv(connection.fd.get(), scratch.data(), scratch.size(), MSG_DONTWAIT);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (received > 0) connection.drained += static_cast<std::size_t>(received);
  // Closed by the client, failed, or more than we are willing to read.
  if (received <= 0 || connection.drained >= kMaxDrainBytes) connection.fd.reset();
}

class ConnectionSet {
 public:
  explicit ConnectionSet(const ServerTiming& timing) : timing_(timing) {}

  [[nodiscard]] bool empty() const { return open_.empty(); }

  void add(UniqueFd fd) {
    if (open_.size() >= kMaxOpenConnections) make_room();
    const auto now = Clock::now();
    open_.push_back(Connection{.fd = std::move(fd),
                               .phase = Connection::Phase::AwaitingRequest,
                               .opened = now,
                               .deadline = now + timing_.silent_limit,
                               .drained = 0});
  }

  // Closes every connection whose deadline has passed.
  void close_expired(Clock::time_point now) {
    for (auto& connection : open_)
      if (connection.deadline <= now) connection.fd.reset();
    forget_closed();
  }

  // Closes the connections still waiting for their request; those that have
  // been answered keep draining.
  void close_unanswered() {
    for (auto& connection : open_)
      if (connection.phase == Connection::Phase::AwaitingRequest) connection.fd.reset();
    forget_closed();
  }

  [[nodiscard]] std::optional<Clock::time_point> next_deadline() const {
    std::optional<Clock::time_point> next;
    for (const auto& connection : open_)
      if (!next || connection.deadline < *next) next = connection.deadline;
    return next;
  }

  // One pollfd per open connection, appended to `wanted` in order.
  void want_input(std::vector<pollfd>& wanted) const {
    for (const auto& connection : open_)
      wanted.push_back(pollfd{.fd = connection.fd.get(), .events = POLLIN, .revents = 0});
  }

  // Serves the connections that `ready` (entries in want_input's order)
  // marks. Stops serving requests once the state is done, so no second
  // callback is ever handled.
  void serve(std::span<const pollfd> ready, AuthServerState& state) {
    for (std::size_t i = 0; i < open_.size() && i < ready.size(); ++i) {
      if (ready[i].revents == 0) continue;
      Connection& connection = open_[i];
      if (connection.phase == Connection::Phase::Draining) {
        drain(connection);
      } else if (!is_done(state)) {
        serve_request(connection, state, timing_);
      }
    }
    forget_closed();
  }

 private:
  // The connection that has waited longest without sending goes first; with
  // none waiting, the oldest one draining.
  void make_room() {
    auto victim = open_.end();
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (it->phase != Connection::Phase::AwaitingRequest) continue;
      if (victim == open_.end() || it->opened < victim->opened) victim = it;
    }
    if (victim == open_.end()) victim = open_.begin();
    open_.erase(victim);
  }

  void forget_closed() {
    std::erase_if(open_, [](const Connection& connection) { return !connection.fd.valid(); });
  }

  ServerTiming timing_;
  std::vector<Connection> open_;
};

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
    // No SOCK_NONBLOCK: the accepted socket is blocking, whatever the
    // listener is; reads wait for readiness and pass MSG_DONTWAIT.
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

// Takes the connections waiting on the listener (a bounded number per pass).
// False when accepting failed and the server must end.
bool accept_waiting(int listener, ConnectionSet& connections) {
  for (std::size_t i = 0; i < kMaxOpenConnections; ++i) {
    Accepted accepted = accept_one(listener);
    if (accepted.result == AcceptResult::Failed) return false;
    if (accepted.result == AcceptResult::Idle) return true;
    log::info(kLogTarget,
              fmt::format("[lumivane:auth] loopback connection from {}", peer_text(accepted.peer)));
    connections.add(std::move(accepted.connection));
  }
  return true;
}

// Waits for input on `wanted` for at most `timeout`; a failed wait is
// treated as a quiet one.
void wait_for_input(std::vector<pollfd>& wanted, std::chrono::milliseconds timeout) {
  const int ready = ::poll(wanted.data(), wanted.size(), static_cast<int>(timeout.count()));
  if (ready < 0) {
    for (auto& entry : wanted) entry.revents = 0;
    // Not an interruption: wait out the slice rather than spin.
    if (errno != EINTR) std::this_thread::sleep_for(timeout);
  }
}

// After the loop: the answered connections drain within their own bounds.
void finish_draining(ConnectionSet& connections, AuthServerState& state) {
  connections.close_unanswered();
  std::vector<pollfd> wanted;
  while (!connections.empty()) {
    const auto now = Clock::now();
    connections.close_expired(now);
    if (connections.empty()) break;
    wanted.clear();
    connections.want_input(wanted);
    wait_for_input(wanted, wait_until(*connections.next_deadline(), now));
    connections.serve(wanted, state);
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

void run_auth_server(UniqueFd listener, std::shared_ptr<AuthServerState> state,
                     ServerTiming timing) {
  const auto start = Clock::now();
  const auto limit_at = start + timing.limit;
  ConnectionSet connections(timing);
  std::vector<pollfd> wanted;
  while (true) {
    if (is_done(*state)) break;
    const auto now = Clock::now();
    if (now > limit_at) {
      // The text names the program's fixed limit even when a test shortens it.
      log::warn(kLogTarget, "[lumivane:auth] loopback server timed out after 30s");
      state->lock()->error = std::string(kTimedOutError);
      break;
    }
    connections.close_expired(now);

    auto timeout = std::min(timing.idle_sleep, wait_until(limit_at, now));
    if (const auto next = connections.next_deadline())
      timeout = std::min(timeout, wait_until(*next, now));

    wanted.clear();
    wanted.push_back(pollfd{.fd = listener.get(), .events = POLLIN, .revents = 0});
    connections.want_input(wanted);
    wait_for_input(wanted, timeout);

    // Requests already open first, then whoever is newly waiting.
    connections.serve(std::span<const pollfd>(wanted).subspan(1), *state);
    if (wanted[0].revents != 0 && !is_done(*state) && !accept_waiting(listener.get(), connections))
      break;
  }
  log::info(kLogTarget, "[lumivane:auth] loopback server thread exiting");
  // Closing the listener makes later connections to the port fail at once.
  listener.reset();
  finish_draining(connections, *state);
  state.reset();
}

}  // namespace lumivane::auth_server
