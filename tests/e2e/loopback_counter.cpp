/*
 * Runs a loopback HTTP listener on a port the kernel picks, served by one background thread until
 * destruction. The constructor binds and listens, builds a stop pipe and only then starts `serve`,
 * which reads the listener and the pipe. Each accepted connection is counted, may have its
 * request's first line recorded under the mutex, gets the fixed answer and is closed. The
 * destructor closes the pipe's write end and joins the thread.
 */
#include "e2e/loopback_counter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace lumivane::test {
namespace {

std::runtime_error system_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Content-Length 27 is the byte length of the body, 22 for the title element plus 5 for "hello";
// it must change with the body.
constexpr std::string_view kAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 27\r\nConnection: close\r\n\r\n"
    "<title>foreign</title>hello";

// How long a connection may take to send its request before it is answered
// anyway; the count does not depend on it.
constexpr int kRequestWaitMs = 2000;

}  // namespace

LoopbackCounter::LoopbackCounter() {
  listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_.valid()) throw system_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The zeroed port asks the kernel for a free one, which getsockname reads back into `address`.
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 16) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw system_error("listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw system_error("pipe2");
  stop_read_ = UniqueFd(fds[0]);
  stop_write_ = UniqueFd(fds[1]);
  // Started last because `serve` uses the listener and the pipe from its first poll.
  thread_ = std::thread([this] { serve(); });
}

LoopbackCounter::~LoopbackCounter() {
  stop_write_.reset();  // the serving thread sees the pipe close
  // Joining before members are destroyed keeps `serve` from touching closed descriptors.
  thread_.join();
}

std::vector<std::string> LoopbackCounter::requests() const {
  const std::lock_guard lock(requests_mutex_);
  return requests_;
}

std::string LoopbackCounter::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackCounter::serve() {
  for (;;) {
    pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The pipe wakes poll once its write end closes, so a stop wins over a pending connection.
    if (entries[1].revents != 0) return;
    const UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // A failed accept is not counted.
    if (!client.valid()) continue;
    connections_.fetch_add(1);
    pollfd request{client.get(), POLLIN, 0};
    // On timeout or error nothing is recorded, but the answer below is still sent.
    if (::poll(&request, 1, kRequestWaitMs) > 0) {
      char buffer[4096];
      const ssize_t got = ::recv(client.get(), buffer, sizeof buffer, 0);
      if (got > 0) {
        const std::string_view text(buffer, static_cast<std::size_t>(got));
        const std::lock_guard lock(requests_mutex_);
        // Only the first recv is read; without a CRLF the whole chunk is kept.
        requests_.emplace_back(text.substr(0, text.find("\r\n")));
      }
    }
    // MSG_NOSIGNAL avoids SIGPIPE if the peer has gone; `client` closes at the end of the
    // iteration.
    [[maybe_unused]] const ssize_t sent =
        ::send(client.get(), kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
  }
}

}  // namespace lumivane::test
