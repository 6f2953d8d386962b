#include "commands/auth_commands.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "support/log.h"
#include "support/unique_fd.h"

namespace lumivane::commands {
namespace {

constexpr std::string_view kTarget = "lumivane_lib::commands";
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

  // The server thread polls accept with idle sleeps rather than blocking in
  // it, so that it can notice a stop or its time limit.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(fmt::format("nonblocking: {}", errno_text()));

  return Listener{std::move(fd), ntohs(bound.sin_port)};
}

}  // namespace

std::expected<std::uint16_t, std::string> start_auth_server(std::string_view state,
                                                            AuthServerSlot& slot,
                                                            auth_server::ServerTiming timing) {
  // Held throughout, so two starts can never both find the slot empty.
  auto held = slot.handle.lock();
  if (held->has_value()) return std::unexpected(std::string("Auth server already running"));

  auto listener = open_loopback_listener();
  if (!listener)
    return std::unexpected(fmt::format("Failed to start auth server: {}", listener.error()));
  const std::uint16_t port = listener->port;

  auto server_state = std::make_shared<auth_server::AuthServerState>(
      auth_server::AuthServerFields{.expected_state = std::string(state),
                                    .token = std::nullopt,
                                    .error = std::nullopt,
                                    .done = false});

  // A thread the system refuses to create fails the command like a socket
  // failure, with the system's text. The listener was moved into the thread's
  // arguments, which are destroyed with the failed attempt, so the socket is
  // closed and nothing is stored.
  try {
    std::thread(auth_server::run_auth_server, std::move(listener->fd), server_state, timing)
        .detach();
  } catch (const std::system_error& failure) {
    return std::unexpected(
        fmt::format("Failed to start auth server: {}", failure.code().message()));
  }

  log::info(kTarget, fmt::format("[lumivane:auth] Loopback server started on port {}", port));
  held->emplace(AuthServerHandle{.state = std::move(server_state), .port = port});
  return port;
}

std::expected<std::optional<std::string>, std::string> poll_auth_server(AuthServerSlot& slot) {
  const auto held = slot.handle.lock();
  if (!held->has_value()) return std::unexpected(std::string("No auth server running"));
  auth_server::AuthServerState& server = *(*held)->state;

  std::optional<std::string> token = std::exchange(server.lock()->token, std::nullopt);

  // The error is kept, so every later poll reports it too until a stop.
  if (auto error = server.lock()->error) return std::unexpected(std::move(*error));
  return token;
}

void stop_auth_server(AuthServerSlot& slot) {
  const auto held = slot.handle.lock();
  std::optional<AuthServerHandle> handle = std::exchange(*held, std::nullopt);
  if (!handle) return;

  // The thread sees the flag at the top of its next pass and ends; the
  // state itself goes once the thread lets go of its reference.
  handle->state->lock()->done = true;
  log::info(kTarget, "[lumivane:auth] Loopback server stopped");
}

void set_desktop_auth(std::string_view token, AuthTokenState& auth) {
  auth.token.set(std::string(token));
  log::info(kTarget, "[lumivane:auth] Desktop auth token stored");
}

void clear_desktop_auth(AuthTokenState& auth) {
  auth.token.set(std::nullopt);
  log::info(kTarget, "[lumivane:auth] Desktop auth token cleared");
}

}  // namespace lumivane::commands
