#include "e2e/program_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e/waiting.h"
#include "support/unique_fd.h"

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Limits that only guard against hangs on a loaded machine; no test relies
// on how fast anything starts.
constexpr auto kBusStartLimit = 30s;
constexpr auto kDriverStartLimit = 30s;
constexpr int kDriverStartTries = 3;
constexpr auto kProgramEndLimit = 30s;

std::runtime_error system_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The children of `pid` as the kernel lists them per thread (zombies too).
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream list(task.path() / "children");
    pid_t child = 0;
    while (list >> child) found.push_back(child);
  }
  std::ranges::sort(found);
  const auto [first, last] = std::ranges::unique(found);
  found.erase(first, last);
  return found;
}

// Reaps `pid` if it has ended; true once it is gone.
bool reap_if_ended(pid_t pid) {
  for (;;) {
    const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
    if (got < 0 && errno == EINTR) continue;
    return got == pid || (got < 0 && errno == ECHILD);
  }
}

// Waits until every listed child has ended; false if the limit passed first.
bool reap_all(std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::erase_if(pids, reap_if_ended);
    if (pids.empty()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

// --- ChildProcess ---

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log,
                           std::optional<int> inherit_fd) {
  const UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!log_fd.valid()) throw system_error("open " + log.string());
  const UniqueFd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& arg : args) raw.push_back(arg.data());
  raw.push_back(nullptr);
  const pid_t parent = ::getpid();

  pid_ = ::fork();
  if (pid_ < 0) throw system_error("fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec.
    ::setpgid(0, 0);
    // Should the test process die without its destructors, the child goes too.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    if (inherit_fd && ::fcntl(*inherit_fd, F_SETFD, 0) != 0) ::_exit(127);
    if (null_input.valid()) ::dup2(null_input.get(), STDIN_FILENO);
    ::dup2(log_fd.get(), STDOUT_FILENO);
    ::dup2(log_fd.get(), STDERR_FILENO);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  // Set from both sides, so the group exists whichever runs first.
  ::setpgid(pid_, pid_);
}

bool ChildProcess::running() {
  if (reaped_ || pid_ <= 0) return false;
  if (reap_if_ended(pid_)) reaped_ = true;
  return !reaped_;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
  if (reaped_ || pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      return status;
    }
    if (got < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  // The whole group: the driver's browser and the browser's helpers share it.
  ::kill(-pid_, SIGTERM);
  std::vector<pid_t> own{pid_};
  if (!reaped_ && !reap_all(own, grace)) {
    ::kill(-pid_, SIGKILL);
    reap_all(own, std::chrono::hours(1));
  }
  // Members of the group that outlive its leader.
  ::kill(-pid_, SIGKILL);
  reaped_ = true;
  pid_ = -1;
}

// --- OrphanSweeper ---

OrphanSweeper::OrphanSweeper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw system_error("prctl(PR_SET_CHILD_SUBREAPER)");
}

OrphanSweeper::~OrphanSweeper() {
  // Ending a child can hand its own children to us; a few rounds settle it.
  for (int round = 0; round < 8; ++round) {
    std::vector<pid_t> left = children_of(::getpid());
    if (left.empty()) break;
    for (const pid_t pid : left) ::kill(pid, SIGTERM);
    if (!reap_all(left, 3s)) {
      for (const pid_t pid : left) ::kill(pid, SIGKILL);
      reap_all(left, 10s);
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// --- SessionBus ---

SessionBus::SessionBus(const std::filesystem::path& log) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw system_error("pipe2");
  const UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--print-address=" + std::to_string(write_end.get())},
      log, write_end.get());
  write_end.reset();

  const auto deadline = Clock::now() + kBusStartLimit;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{read_end.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    char chunk[256];
    const ssize_t got = ready > 0 ? ::read(read_end.get(), chunk, sizeof chunk) : 0;
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0)
      throw std::runtime_error("dbus-daemon did not start; its output:\n" + read_file(log));
    line.append(chunk, static_cast<std::size_t>(got));
  }
  address_ = line.substr(0, line.find('\n'));
  env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
}

// --- ProgramSession ---

std::uint16_t free_loopback_port() {
  const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) throw system_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw system_error("bind 127.0.0.1:0");
  return ntohs(address.sin_port);
}

PrivateDesktop::PrivateDesktop(std::unique_ptr<AlsaFixture> alsa,
                               const std::vector<std::pair<std::string, std::string>>& env,
                               ScreenSize screen)
    : xvfb_(screen), alsa_(std::move(alsa)), data_home_(work_.path() / "data") {
  std::filesystem::create_directories(data_home_);
  env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", data_home_.string()));
  // HOME is the ALSA fixture's temporary directory; caches and settings of
  // GTK and WebKit land there rather than in a real home.
  for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
    env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  for (const auto& [name, value] : env) env_.push_back(std::make_unique<ScopedEnv>(name, value));
  bus_.emplace(work_.path() / "bus.log");
}

namespace {

// Text as one word of a shell command, quoted.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::filesystem::path exe_of(pid_t pid) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? std::filesystem::path() : target;
}

// Whether `pid` has ended; reaps it when it has become this process's child
// (this process is a child subreaper, so orphans come here).
bool process_gone(pid_t pid) {
  reap_if_ended(pid);
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

ProgramSession::ProgramSession(ProgramOptions options)
    : options_(std::move(options)),
      desktop_(options_.alsa ? options_.alsa() : AlsaFixture::with_sink(), options_.env,
               options_.screen) {
  std::error_code error;
  binary_ = std::filesystem::canonical(options_.binary, error);
  if (error) binary_ = std::filesystem::absolute(options_.binary);

  // The program is the driver's browser; a shell between the two keeps the
  // program's exit status, which the driver would otherwise take with it.
  wrapper_ = desktop_.work() / "program.sh";
  const std::string status = exit_status_file().string();
  {
    std::ofstream script(wrapper_);
    script << "#!/bin/sh\n"
           << shell_quoted(binary_.string()) << " \"$@\"\n"
           << "status=$?\n"
           << "echo \"$status\" > " << shell_quoted(status + ".part") << " && mv "
           << shell_quoted(status + ".part") << " " << shell_quoted(status) << "\n"
           << "exit \"$status\"\n";
    if (!script) throw std::runtime_error("cannot write " + wrapper_.string());
  }
  std::filesystem::permissions(wrapper_, std::filesystem::perms::owner_all);

  if (options_.before_start) options_.before_start(desktop_);
  start_program();
}

void ProgramSession::start_program() {
  std::filesystem::remove(exit_status_file());
  // The port is picked before the driver binds it; another process may take
  // it in between, so a driver that ends at once is tried again on another.
  for (int attempt = 1;; ++attempt) {
    const std::uint16_t port = free_loopback_port();
    driver_process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)},
        desktop_.work() / "driver.log");
    client_ = std::make_unique<WebDriverClient>(port);
    const auto deadline = Clock::now() + kDriverStartLimit;
    while (driver_process_->running() && !client_->ready() && Clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    if (driver_process_->running() && client_->ready()) break;
    driver_process_.reset();
    if (attempt == kDriverStartTries)
      throw std::runtime_error("WebKitWebDriver did not start:\n" + logs());
  }

  WireJson browser = {{"binary", wrapper_.string()}, {"args", options_.args}};
  try {
    client_->new_session({{"alwaysMatch", {{"webkitgtk:browserOptions", browser}}}});
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("no WebDriver session: ") + error.what() + "\n" + logs());
  }
}

void ProgramSession::stop_program() {
  const pid_t program = program_pid();
  std::vector<pid_t> wrappers;
  if (driver_process_) wrappers = children_of(driver_process_->pid());
  if (client_ && client_->has_session() && driver_process_ && driver_process_->running()) {
    try {
      client_->delete_session();
    } catch (const std::exception&) {
    }
  }
  // The driver's process group holds the wrapper and the program too.
  driver_process_.reset();
  client_.reset();

  // Both may have been handed to this process when the driver went.
  std::vector<pid_t> left = wrappers;
  if (program > 0) left.push_back(program);
  const auto deadline = Clock::now() + kProgramEndLimit;
  while (!std::ranges::all_of(left, process_gone)) {
    if (Clock::now() >= deadline) {
      for (const pid_t pid : left) ::kill(pid, SIGKILL);
      if (Clock::now() >= deadline + kProgramEndLimit)
        throw std::runtime_error("the program did not end\n" + logs());
    }
    std::this_thread::sleep_for(20ms);
  }
}

void ProgramSession::restart() {
  stop_program();
  start_program();
}

std::filesystem::path ProgramSession::exit_status_file() const {
  return desktop_.work() / "program-exit-status";
}

std::optional<int> ProgramSession::wait_for_exit(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::ifstream in(exit_status_file());
    int status = -1;
    if (in >> status) return status;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

ProgramSession::~ProgramSession() {
  // A polite end first; whatever stays (the program may keep running in its
  // tray when its window closes) goes with the driver's process group.
  if (client_ && client_->has_session() && driver_process_ && driver_process_->running()) {
    try {
      client_->delete_session();
    } catch (const std::exception&) {
    }
  }
  driver_process_.reset();
}

pid_t ProgramSession::program_pid() const {
  if (!driver_process_) return -1;
  // The driver's child is the wrapper script, whose child is the program.
  std::vector<pid_t> level = children_of(driver_process_->pid());
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<pid_t> next;
    for (const pid_t pid : level) {
      if (exe_of(pid) == binary_) return pid;
      const std::vector<pid_t> below = children_of(pid);
      next.insert(next.end(), below.begin(), below.end());
    }
    level = std::move(next);
  }
  return -1;
}

std::string ProgramSession::logs() const {
  std::ostringstream out;
  for (const char* name : {"driver.log", "bus.log"}) {
    const std::filesystem::path path = desktop_.work() / name;
    if (std::filesystem::exists(path)) out << "--- " << name << " ---\n" << read_file(path) << "\n";
  }
  return out.str();
}

void ProgramSession::wait_for_page(const std::string& url_prefix, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string last;
  for (;;) {
    try {
      const WireJson state = client_->execute("return [location.href, document.readyState];");
      const std::string href = state.at(0).get<std::string>();
      if (href.starts_with(url_prefix) && state.at(1) == "complete") return;
      last = state.dump();
    } catch (const std::exception& error) {
      last = error.what();
    }
    if (Clock::now() >= deadline)
      throw std::runtime_error("the window did not load a page of " + url_prefix +
                               " (last seen: " + last + ")\n" + logs());
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace lumivane::test
