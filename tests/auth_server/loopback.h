#pragma once
// Loopback sockets for the sign-in server tests: the listener as the sign-in
// commands open it, and a blocking client that sends one request and reads
// the answer to the end.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "auth_server/auth_server.h"
#include "support/unique_fd.h"

namespace lumivane::test {

struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

inline sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// 127.0.0.1 at a port the system picks, address reuse on, backlog 128,
// non-blocking: the socket the server thread is handed in the program.
inline Listener make_listener() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) throw std::runtime_error("socket failed");
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback_address(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 128) != 0) {
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("getsockname failed");
  }
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK) != 0) {
    throw std::runtime_error("O_NONBLOCK failed");
  }
  return {std::move(fd), ntohs(address.sin_port)};
}

// A connected blocking client, or an invalid fd with errno set when the
// connection was refused. Reads give up after a few seconds so that a
// server that never answers fails the test instead of hanging it.
inline UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) throw std::runtime_error("socket failed");
  const timeval timeout{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const sockaddr_in address = loopback_address(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return UniqueFd();
  return fd;
}

inline std::uint16_t local_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Everything the peer sends until it closes (or the read time-out passes).
inline std::string read_to_end(int fd) {
  std::string received;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return received;
  }
}

// What a client received until the peer closed, and whether the connection
// ended in a reset (ECONNRESET) rather than an orderly close.
struct Received {
  std::string bytes;
  bool reset = false;
};

inline Received read_answer(int fd) {
  Received received;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      received.bytes.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    received.reset = n < 0 && errno == ECONNRESET;
    return received;
  }
}

// Whether the connection is still open with nothing to read: neither data
// nor the peer's close has arrived.
inline bool open_and_quiet(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// One request on a fresh connection; the whole answer.
inline std::string exchange(std::uint16_t port, std::string_view request) {
  const UniqueFd client = connect_to(port);
  if (!client.valid()) throw std::runtime_error("connect failed");
  if (!auth_server::send_all(client.get(), request)) throw std::runtime_error("send failed");
  return read_to_end(client.get());
}

}  // namespace lumivane::test
