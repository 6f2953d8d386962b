#pragma once
// A tiny HTTP server on 127.0.0.1 that counts the connections it gets and
// the requests that arrive on them, and answers each with a small page. Tests
// use it as a foreign origin that the program's window must never reach. It
// serves on a thread of its own until it goes.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/unique_fd.h"

namespace lumivane::test {

class LoopbackCounter {
 public:
  LoopbackCounter();
  LoopbackCounter(const LoopbackCounter&) = delete;
  LoopbackCounter& operator=(const LoopbackCounter&) = delete;
  ~LoopbackCounter();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string origin() const;  // "http://127.0.0.1:N"
  // Connections accepted, whether or not a request came on them (an engine
  // may open one speculatively).
  [[nodiscard]] int connections() const { return connections_.load(); }
  // The first line of every request received ("GET / HTTP/1.1").
  [[nodiscard]] std::vector<std::string> requests() const;

 private:
  void serve();

  UniqueFd listener_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex requests_mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace lumivane::test
