#include "auth_server/server_start.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "support/unique_fd.h"

namespace lumivane::auth_server {
namespace {

constexpr int kListenBacklog = 128;

std::string errno_text() { return std::system_category().message(errno); }

struct Listener {
  UniqueFd fd;
  std::uint16_t port;
};

// A non-blocking IPv4 listener on 127.0.0.1 at a port the system picks. On
// any failure the socket is closed by its owner on the way out.
std::expected<Listener, std::string> open_loopback_listener() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(fmt::format("bind loopback: {}", errno_text()));

  // Lets a new attempt bind while connections of an old listener linger.
  const int reuse = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
    return std::unexpected(fmt::format("bind loopback: {}", errno_text()));

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), kListenBacklog) != 0)
    return std::unexpected(fmt::format("bind loopback: {}", errno_text()));

  sockaddr_in bound{};
  socklen_t bound_length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0)
    return std::unexpected(fmt::format("get port: {}", errno_text()));

  // The server thread waits for activity with poll and must never block in
  // accept, so that it notices a stop or its time limit.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(fmt::format("nonblocking: {}", errno_text()));

  return Listener{std::move(fd), ntohs(bound.sin_port)};
}

}  // namespace

std::expected<StartedServer, std::string> start_server(std::string expected_state,
                                                       ServerTiming timing) {
  auto listener = open_loopback_listener();
  if (!listener) return std::unexpected(std::move(listener.error()));

  auto state = std::make_shared<AuthServerState>(
      AuthServerFields{.expected_state = std::move(expected_state),
                       .token = std::nullopt,
                       .error = std::nullopt,
                       .done = false});

  // The listener was moved into the thread's arguments, which are destroyed
  // with a failed attempt, so the socket is closed when no thread can be made.
  try {
    std::thread(run_auth_server, std::move(listener->fd), state, timing).detach();
  } catch (const std::system_error& failure) {
    return std::unexpected(failure.code().message());
  }
  return StartedServer{.port = listener->port, .state = std::move(state)};
}

}  // namespace lumivane::auth_server
