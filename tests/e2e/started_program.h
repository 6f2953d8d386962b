#pragma once
// The program in its real window, started the way most whole-program tests
// start it: preferences stored first, a StatusNotifier host on the private
// bus and the user's window in front when asked, then the page waited for
// and driven. Owns all of it; what was started in the desktop ends before
// the desktop does.
//
//   StartedProgram program({.binary = LUMIVANE_PROGRAM_PATH,
//                           .seed = kGateAndTourPassed,
//                           .tray_host = true,
//                           .front = FrontSpec{"code", "main.cpp - Visual Studio Code"}});
//   program.page().wait_for_text("\u26A1 15 Hz Beta");
//   program.host().click(program.host().wait_for_item(), "\u23F9 Turn Off");

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/front_window.h"
#include "e2e/page.h"
#include "e2e/program_data.h"
#include "e2e/program_fixture.h"
#include "e2e/status_notifier_host.h"

namespace lumivane::test {

// The window in front: its title and the name of the process that owns it.
struct FrontSpec {
  std::string process;
  std::string title;
};

struct StartSpec {
  std::filesystem::path binary;
  // Stored before the start; none leaves it a first start.
  PrefList seed = {};
  // A StatusNotifier host on the bus before the program, so its indicator
  // finds the watcher at once.
  bool tray_host = false;
  std::optional<FrontSpec> front = {};
  // The desktop's ALSA set-up; none is the test sink (AlsaFixture::with_sink).
  std::function<std::unique_ptr<AlsaFixture>()> alsa = {};
  // Extra environment for the program (name, value): a user's locale, a
  // desktop's scale; and its screen.
  std::vector<std::pair<std::string, std::string>> env = {};
  ScreenSize screen = kDesktopScreen;
  // Anything more the desktop needs before the start, run after the above.
  std::function<void(PrivateDesktop&)> before_start = {};
};

class StartedProgram {
 public:
  // Starts the program and waits for its page; when the page does not come,
  // throws with the program's output in the message.
  explicit StartedProgram(StartSpec spec);
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  ~StartedProgram();

  // Ends the program and starts it again in the same desktop (see
  // ProgramSession::restart), then waits for the page and drives the new one.
  void restart();

  ProgramSession& session() { return *program_; }
  WebDriverClient& driver() { return program_->driver(); }
  Page& page() { return *page_; }
  // The tray host; throws when the start asked for none.
  StatusNotifierHost& host();
  AlsaFixture& sink() { return program_->desktop().alsa(); }
  [[nodiscard]] ProgramData data() const { return ProgramData(program_->data_home()); }
  // get_status through the page's bridge.
  WireJson status() { return page().invoke("get_status").value(); }

  // For a failed test: the program's output, the tray host's journal and
  // the page's text (left out when the page no longer answers).
  void report(std::ostream& out);

 private:
  // Declared so that they end in reverse: the page, the window in front,
  // the host, and last the program with its desktop.
  std::unique_ptr<ProgramSession> program_;
  std::unique_ptr<StatusNotifierHost> host_;
  std::unique_ptr<FrontWindow> front_;
  std::unique_ptr<Page> page_;
};

}  // namespace lumivane::test
