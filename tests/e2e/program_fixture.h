#pragma once
// The whole program under WebKitWebDriver, in a world of its own: a private
// X server, a private session bus, a temporary data home and an ALSA
// configuration that plays into the test sink instead of a sound card.
// WebKitWebDriver starts the program as its browser for one session.
//
// Everything the fixture starts lives in process groups of its own and is
// ended when the fixture goes, also when a test fails half-way. The test
// process becomes a child subreaper so that helpers the program or the bus
// leave behind come back to it and are ended and reaped too.
//
// The environment is process-wide (DISPLAY, HOME, XDG_*, the bus address):
// one ProgramSession at a time, on one thread.
//
// For tests that need more than one start of the program, or a world made
// ready before it starts:
//   ProgramOptions::before_start  runs once the desktop exists and before the
//                                 first start: seed the data home
//                                 (e2e/program_data.h), start hosts on the
//                                 private bus (e2e/status_notifier_host.h).
//   ProgramSession::restart()     ends the program and starts it again in the
//                                 same desktop: same data home, X server, bus
//                                 and ALSA sink.
//   ProgramSession::wait_for_exit the exit status of a program that ended by
//                                 itself (the driver starts a small wrapper
//                                 script that records it).
//   ProgramSession::desktop()     the data home, the bus (its address and its
//                                 daemon's pid), the sink.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/webdriver_client.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/xvfb_fixture.h"

namespace lumivane::test {

// A child process in a process group of its own, its output in a log file.
// Ended with its whole group (SIGTERM, then SIGKILL) and reaped when it goes.
class ChildProcess {
 public:
  // `inherit_fd`, when given, stays open in the child (for --print-address).
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log,
               std::optional<int> inherit_fd = std::nullopt);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Whether the process still runs (reaps it when it has ended).
  bool running();
  // Waits up to `limit` for the process to end by itself and reaps it: its
  // wait status, or none while it still runs (or once it was reaped before).
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Makes the test process a child subreaper; when it goes, every process
// still parented to the test process is ended and reaped. Declare it before
// (so it outlives) everything that starts processes.
class OrphanSweeper {
 public:
  OrphanSweeper();
  OrphanSweeper(const OrphanSweeper&) = delete;
  OrphanSweeper& operator=(const OrphanSweeper&) = delete;
  ~OrphanSweeper();
};

// dbus-daemon --session on an address of its own choosing; the address is in
// DBUS_SESSION_BUS_ADDRESS while the object lives.
class SessionBus {
 public:
  explicit SessionBus(const std::filesystem::path& log);
  [[nodiscard]] const std::string& address() const { return address_; }
  // The daemon's process, for a test that stops it.
  [[nodiscard]] pid_t pid() const { return daemon_->pid(); }

 private:
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
  std::optional<ScopedEnv> env_;
};

// The screen of a private desktop unless a test asks for another: one the
// program's 420 x 640 window (at the X server's default 96 dpi) fits on, so
// the window opens at that size.
inline constexpr ScreenSize kDesktopScreen{1024, 768};

// The world a whole-program test runs the program in: its own X server, its
// own session bus, a temporary data home (XDG_DATA_HOME; the toolkit's
// caches and settings go to the ALSA fixture's HOME) and the given ALSA
// set-up. Everything started in it is ended and reaped when it goes.
class PrivateDesktop {
 public:
  explicit PrivateDesktop(std::unique_ptr<AlsaFixture> alsa,
                          const std::vector<std::pair<std::string, std::string>>& env = {},
                          ScreenSize screen = kDesktopScreen);
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  // A temporary directory for the test's own files (logs, output).
  [[nodiscard]] const std::filesystem::path& work() const { return work_.path(); }
  [[nodiscard]] const std::filesystem::path& data_home() const { return data_home_; }
  [[nodiscard]] std::string display_name() const { return xvfb_.display_name(); }
  // The private session bus (also in DBUS_SESSION_BUS_ADDRESS while it lives).
  [[nodiscard]] const std::string& bus_address() const { return bus_->address(); }
  [[nodiscard]] pid_t bus_pid() const { return bus_->pid(); }
  AlsaFixture& alsa() { return *alsa_; }

  // A service the test runs for the program in this desktop (a sound
  // server), owned by the desktop: it ends after the program and before the
  // bus, the X server and the sweep of what is left. Answers the service.
  template <class Service>
  Service& add_service(std::unique_ptr<Service> service) {
    Service& added = *service;
    services_.push_back(std::shared_ptr<void>(std::move(service)));
    return added;
  }

 private:
  OrphanSweeper sweeper_;
  TempDir work_;
  XvfbServer xvfb_;
  std::unique_ptr<AlsaFixture> alsa_;
  std::filesystem::path data_home_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::optional<SessionBus> bus_;
  // Last, so they end first.
  std::vector<std::shared_ptr<void>> services_;
};

struct ProgramOptions {
  std::filesystem::path binary;
  std::vector<std::string> args = {"--automation"};  // the driver passes exactly these
  // Extra environment for the driver and so for the program (name, value).
  std::vector<std::pair<std::string, std::string>> env;
  // The desktop's ALSA set-up; none is the test sink (AlsaFixture::with_sink).
  std::function<std::unique_ptr<AlsaFixture>()> alsa = {};
  ScreenSize screen = kDesktopScreen;
  // Runs once the desktop exists, before the program's first start (not
  // before a restart): seed the data home, start hosts on the private bus.
  std::function<void(PrivateDesktop&)> before_start = {};
};

class ProgramSession {
 public:
  explicit ProgramSession(ProgramOptions options);
  ProgramSession(const ProgramSession&) = delete;
  ProgramSession& operator=(const ProgramSession&) = delete;
  ~ProgramSession();

  WebDriverClient& driver() { return *client_; }
  // The program's process (started by the driver through the wrapper
  // script), or -1 when it does not run.
  [[nodiscard]] pid_t program_pid() const;
  PrivateDesktop& desktop() { return desktop_; }
  [[nodiscard]] const std::filesystem::path& data_home() const { return desktop_.data_home(); }
  [[nodiscard]] std::string display_name() const { return desktop_.display_name(); }
  // What the driver, the program and the bus wrote so far, for failure messages.
  [[nodiscard]] std::string logs() const;

  // Waits until the window has loaded a page of `url_prefix` completely.
  void wait_for_page(const std::string& url_prefix = "app://localhost/",
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Ends the program (its WebDriver session and the driver) and waits until
  // it is gone, then starts it again in the same desktop with a new driver
  // and session. The page must be waited for again (wait_for_page).
  void restart();

  // Waits until the program has ended by itself (a quit button, the tray's
  // quit item) and answers its exit status as the shell reports it (0-255;
  // 128 + N after signal N), or nothing when it still runs at the limit.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  void start_program();
  void stop_program();
  [[nodiscard]] std::filesystem::path exit_status_file() const;

  ProgramOptions options_;
  PrivateDesktop desktop_;
  std::filesystem::path binary_;   // the program, as /proc/<pid>/exe names it
  std::filesystem::path wrapper_;  // what the driver starts: runs the program, keeps its status
  std::unique_ptr<ChildProcess> driver_process_;
  std::unique_ptr<WebDriverClient> client_;
};

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

}  // namespace lumivane::test
