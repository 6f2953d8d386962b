#pragma once
// lumivane-ipc as a whole process for tests: started with pipes on its
// standard input and output, its standard error in a file, and the
// environment of the test (HOME from the ALSA fixture, DISPLAY from the Xvfb
// fixture).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/unique_fd.h"

#ifndef LUMIVANE_IPC_PATH
#error "LUMIVANE_IPC_PATH must name the built lumivane-ipc"
#endif

extern char** environ;

namespace lumivane::test {

using namespace std::chrono_literals;

// Guards against a harness that hangs; no test depends on how fast it is.
inline constexpr int kHangGuardMs = 60'000;

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Json = nlohmann::ordered_json;

class HarnessProcess {
 public:
  HarnessProcess(const std::filesystem::path& data_dir, std::filesystem::path stderr_file,
                 bool timing = false)
      : stderr_file_(std::move(stderr_file)) {
    // A harness that dies must fail the test, not end it with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2");
    UniqueFd child_in(to_child[0]);
    UniqueFd child_out(from_child[1]);
    input_ = UniqueFd(to_child[1]);
    output_ = UniqueFd(from_child[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_out.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = LUMIVANE_IPC_PATH;
    std::string flag = "--data-dir";
    std::string dir = data_dir.string();
    std::string timing_flag = "--timing";
    char* argv[] = {program.data(), flag.data(), dir.data(), timing ? timing_flag.data() : nullptr,
                    nullptr};
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
      throw std::runtime_error("posix_spawn: " + std::string(std::strerror(spawned)));
  }
  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;
  ~HarnessProcess() {
    if (!status_) {
      close_input();
      wait_exit();
    }
  }

  // Sends one line and gives the output up to and including its answer.
  std::vector<Json> call(std::string_view line) {
    std::string text(line);
    text += '\n';
    if (::write(input_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ADD_FAILURE() << "cannot write to the harness; its standard error:\n" << stderr_text();
      return {};
    }
    std::vector<Json> lines;
    while (auto read = read_line()) {
      lines.push_back(Json::parse(*read));
      if (!lines.back().contains("event")) return lines;
    }
    ADD_FAILURE() << "no answer to " << line << "; standard error:\n" << stderr_text();
    return lines;
  }
  // The answer line alone.
  Json answer(std::string_view line) {
    auto lines = call(line);
    return lines.empty() ? Json() : lines.back();
  }

  void close_input() { input_.reset(); }

  [[nodiscard]] pid_t pid() const { return pid_; }

  // The exit status, or -1 when it ended by a signal.
  int wait_exit() {
    if (status_) return *status_;
    int raw = 0;
    for (int waited = 0; ::waitpid(pid_, &raw, WNOHANG) == 0; waited += 10) {
      if (waited >= kHangGuardMs) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &raw, 0);
        ADD_FAILURE() << "the harness did not end after its input closed";
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return *status_;
  }

  // Whatever the harness wrote to standard output that was not read yet.
  std::string rest_of_output() {
    std::string rest = std::exchange(buffered_, {});
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(output_.get(), chunk, sizeof chunk)) > 0)
      rest.append(chunk, static_cast<std::size_t>(got));
    return rest;
  }

  [[nodiscard]] std::string stderr_text() const { return file_text(stderr_file_); }

 private:
  std::optional<std::string> read_line() {
    for (;;) {
      if (const auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      pollfd ready{output_.get(), POLLIN, 0};
      if (::poll(&ready, 1, kHangGuardMs) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t got = ::read(output_.get(), chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  std::filesystem::path stderr_file_;
  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd output_;
  std::string buffered_;
  std::optional<int> status_;
};

}  // namespace lumivane::test
