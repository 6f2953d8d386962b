// One program per session in the real desktop: the program runs under
// WebKitWebDriver with a tray host on its private session bus, and a second
// start of the program in the same desktop (the way a browser opens a
// `lumivane:` link: the desktop entry's command with the link) hands its
// command line to the running program and ends. What the running program did
// with it is read back from the X server (its window shown again, stamped
// with the later start's startup id or launch time), from the page's bridge
// (the deep-link module's current link) and from the tray host (still one
// indicator). A start on another session bus stays a program of its own, and
// a later start while the running program does not answer (stopped) ends
// with an error within the hand-over's limit. So does any start while the
// session bus itself does not answer (its daemon stopped).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/page.h"
#include "e2e/program_fixture.h"
#include "e2e/program_texts.h"
#include "e2e/status_notifier_host.h"
#include "e2e/waiting.h"
#include "e2e/x_client.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/xvfb_fixture.h"

#ifndef LUMIVANE_PROGRAM_PATH
#error "LUMIVANE_PROGRAM_PATH must name the built program"
#endif

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kLink = "lumivane://session/open?from=browser&n=42";
// Limits that only guard against hangs on a loaded machine.
constexpr auto kEventLimit = 30s;

// A start beside the driver's (mostly the second start in the session): the
// program with its arguments, as the desktop runs the entry's command, its
// output in files of the test's own.
struct LaterStart {
  std::unique_ptr<ChildProcess> process;
  std::filesystem::path out;
  std::filesystem::path err;

  // `env`: NAME=VALUE settings for the later start alone (a launcher's
  // DESKTOP_STARTUP_ID).
  LaterStart(const std::filesystem::path& dir, std::string_view name,
             const std::vector<std::string>& args, const std::vector<std::string>& env = {})
      : out(dir / (std::string(name) + "-stdout")), err(dir / (std::string(name) + "-stderr")) {
    std::vector<std::string> argv{"/bin/sh", "-c",         R"(e="$1"; shift; exec "$@" 2>"$e")",
                                  "sh",      err.string(), "/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.emplace_back(LUMIVANE_PROGRAM_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    process = std::make_unique<ChildProcess>(argv, out);
  }

  // The wait status once the process has ended by itself.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    return process->wait_for_exit(limit);
  }

  [[nodiscard]] std::string report() const {
    return "--- later start's stdout ---\n" + read_file(out) + "--- its stderr ---\n" +
           read_file(err);
  }
};

TEST(OneProgramPerSession, ALaterStartWithALinkHandsItToTheRunningProgramAndEndsWithStatusZero) {
  std::unique_ptr<StatusNotifierHost> host;
  ProgramOptions options{.binary = LUMIVANE_PROGRAM_PATH, .args = {"--automation"}, .env = {}};
  options.before_start = [&](PrivateDesktop& desktop) {
    host = std::make_unique<StatusNotifierHost>(desktop.bus_address());
  };
  ProgramSession program(std::move(options));
  program.wait_for_page();
  Page page(program.driver());
  host->wait_for_item();
  const pid_t first = program.program_pid();
  ASSERT_GT(first, 0);

  // Started without a link, the program has none.
  EXPECT_TRUE(page.invoke("plugin:deep-link|get_current").value().is_null());

  // The window is put away in the tray, as a user who closed it has it.
  XClient x(program.display_name());
  const std::optional<xcb_window_t> window =
      x.wait_for_viewable_top_level(kWindowManagerTitle, kEventLimit);
  ASSERT_TRUE(window) << program.logs();
  ASSERT_EQ(x.owner(*window), first);
  x.request_close(*window);
  ASSERT_TRUE(wait_until([&] { return !x.viewable(*window); }, kEventLimit)) << program.logs();

  const auto started_at = Clock::now();
  LaterStart later(program.desktop().work(), "with-link", {std::string(kLink)});
  const std::optional<int> status = later.wait_for_exit(kEventLimit);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at);
  ASSERT_TRUE(status.has_value()) << "the later start still runs\n" << later.report();
  EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status << "\n" << later.report();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << later.report();
  ::testing::Test::RecordProperty("later_start_ms", static_cast<int>(took.count()));
  std::cout << "later start handed over and ended in " << took.count() << " ms\n";

  // It reached neither the audio probe, the database nor the tray: its one
  // line says where its command line went.
  const std::string later_out = read_file(later.out);
  EXPECT_THAT(later_out, HasSubstr("[lumivane_lib][INFO] [lumivane:startup] LumiVane already runs "
                                   "in this session; the command line went to it"));
  for (const std::string_view absent :
       {"[lumivane:startup] audio host", "Startup sync", "started successfully"})
    EXPECT_THAT(later_out, Not(HasSubstr(absent))) << later.report();
  EXPECT_THAT(read_file(later.err), Not(HasSubstr("Failed"))) << later.report();

  // The running program goes on, shows its window again and holds the link.
  EXPECT_EQ(program.program_pid(), first);
  EXPECT_TRUE(wait_until([&] { return x.viewable(*window); }, kEventLimit)) << program.logs();
  const WireJson current = page.invoke("plugin:deep-link|get_current").value();
  EXPECT_EQ(current, WireJson::array({std::string(kLink)})) << current.dump();
  EXPECT_EQ(host->items().size(), 1u);
  EXPECT_THAT(program.logs(), HasSubstr("a later start of the program handed over its command "
                                        "line"));

  // A later start without a link brings the window back and keeps the link.
  x.request_close(*window);
  ASSERT_TRUE(wait_until([&] { return !x.viewable(*window); }, kEventLimit)) << program.logs();
  LaterStart plain(program.desktop().work(), "plain", {});
  const std::optional<int> plain_status = plain.wait_for_exit(kEventLimit);
  ASSERT_TRUE(plain_status.has_value()) << plain.report();
  EXPECT_TRUE(WIFEXITED(*plain_status) && WEXITSTATUS(*plain_status) == 0) << plain.report();
  EXPECT_TRUE(wait_until([&] { return x.viewable(*window); }, kEventLimit)) << program.logs();
  EXPECT_EQ(page.invoke("plugin:deep-link|get_current").value(), current);
  EXPECT_EQ(program.program_pid(), first);

  // A start on another session bus (another user's session, another test's
  // desktop) is a program of its own: it runs its whole start-up.
  {
    const TempDir other_data;
    const ScopedEnv data_home("XDG_DATA_HOME", other_data.path().string());
    const SessionBus other_bus(program.desktop().work() / "other-bus.log");
    const std::filesystem::path out = program.desktop().work() / "other-stdout";
    ChildProcess other({LUMIVANE_PROGRAM_PATH}, out);
    EXPECT_TRUE(
        wait_until([&] { return read_file(out).find("started successfully") != std::string::npos; },
                   kEventLimit))
        << read_file(out);
    EXPECT_TRUE(other.running());
  }
  EXPECT_EQ(program.program_pid(), first);
}

// The running program stopped (SIGSTOP) for as long as it lives, and let go
// on (SIGCONT) when it goes, also when the test fails half-way.
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  ~StoppedProcess() { ::kill(pid_, SIGCONT); }

 private:
  pid_t pid_;
};

TEST(OneProgramPerSession, ALaterStartWhileTheRunningProgramDoesNotAnswerEndsWithAnError) {
  ProgramSession program(
      ProgramOptions{.binary = LUMIVANE_PROGRAM_PATH, .args = {"--automation"}, .env = {}});
  program.wait_for_page();
  const pid_t first = program.program_pid();
  ASSERT_GT(first, 0);

  std::optional<int> status;
  std::chrono::milliseconds took{};
  std::unique_ptr<LaterStart> later;
  {
    const StoppedProcess stopped(first);
    const auto started_at = Clock::now();
    later = std::make_unique<LaterStart>(program.desktop().work(), "while-stopped",
                                         std::vector<std::string>{std::string(kLink)});
    // The hand-over gives up after 5 s; the rest is a loaded machine's margin.
    status = later->wait_for_exit(20s);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at);
  }
  ASSERT_TRUE(status.has_value()) << "the later start still waits\n" << later->report();
  EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status << "\n" << later->report();
  EXPECT_NE(WEXITSTATUS(*status), 0) << later->report();
  EXPECT_GE(took, 4500ms) << "it gave up before the limit\n" << later->report();
  std::cout << "the later start gave up after " << took.count() << " ms\n";
  EXPECT_EQ(read_file(later->err), "LumiVane is already running but does not answer\n")
      << later->report();

  // Let go on, the running program takes a later start again.
  LaterStart again(program.desktop().work(), "after-resume", {});
  const std::optional<int> again_status = again.wait_for_exit(kEventLimit);
  ASSERT_TRUE(again_status.has_value()) << again.report();
  EXPECT_TRUE(WIFEXITED(*again_status) && WEXITSTATUS(*again_status) == 0) << again.report();
  EXPECT_EQ(program.program_pid(), first);
}

// A start while the session bus daemon is stopped: the later start of a
// running program, or the first start in the session. Neither can learn
// whether another start holds the name.
struct StartOnAStoppedBus {
  std::string name;
  bool program_runs;
};

void PrintTo(const StartOnAStoppedBus& start, std::ostream* out) { *out << start.name; }

class StoppedBusStart : public ::testing::TestWithParam<StartOnAStoppedBus> {};

TEST_P(StoppedBusStart, EndsWithStatusOneSayingTheBusDoesNotAnswer) {
  std::unique_ptr<ProgramSession> program;
  std::unique_ptr<PrivateDesktop> bare_desktop;
  PrivateDesktop* desktop = nullptr;
  if (GetParam().program_runs) {
    program = std::make_unique<ProgramSession>(
        ProgramOptions{.binary = LUMIVANE_PROGRAM_PATH, .args = {"--automation"}, .env = {}});
    program->wait_for_page();
    desktop = &program->desktop();
  } else {
    bare_desktop = std::make_unique<PrivateDesktop>(AlsaFixture::with_sink());
    desktop = bare_desktop.get();
  }
  const pid_t first = program ? program->program_pid() : 0;

  std::optional<int> status;
  std::unique_ptr<LaterStart> start;
  {
    const StoppedProcess stopped_bus(desktop->bus_pid());
    start = std::make_unique<LaterStart>(desktop->work(), "on-stopped-bus",
                                         std::vector<std::string>{std::string(kLink)});
    // The start gives up after 5 s; the rest is a loaded machine's margin.
    status = start->wait_for_exit(20s);
  }
  ASSERT_TRUE(status.has_value()) << "the start still waits\n" << start->report();
  EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status << "\n" << start->report();
  EXPECT_EQ(WEXITSTATUS(*status), 1) << start->report();
  EXPECT_EQ(read_file(start->err), "LumiVane cannot start: the session bus does not answer\n")
      << start->report();
  EXPECT_THAT(read_file(start->out), Not(HasSubstr("[lumivane:startup] audio host")))
      << start->report();
  if (program) {
    EXPECT_EQ(program->program_pid(), first) << program->logs();
  }
}

INSTANTIATE_TEST_SUITE_P(OneProgramPerSession, StoppedBusStart,
                         ::testing::Values(StartOnAStoppedBus{"ALaterStart", true},
                                           StartOnAStoppedBus{"TheFirstStart", false}),
                         [](const ::testing::TestParamInfo<StartOnAStoppedBus>& param) {
                           return param.param.name;
                         });

// The time the window was brought forward with, as the window manager reads
// it: _NET_WM_USER_TIME.
TEST(OneProgramPerSession, ALaterStartRaisesTheWindowWithItsOwnStartupIdOrLaunchTime) {
  ProgramSession program(
      ProgramOptions{.binary = LUMIVANE_PROGRAM_PATH, .args = {"--automation"}, .env = {}});
  program.wait_for_page();
  XClient x(program.display_name());
  const std::optional<xcb_window_t> window =
      x.wait_for_viewable_top_level(kWindowManagerTitle, kEventLimit);
  ASSERT_TRUE(window) << program.logs();

  // A launcher's startup id carries the time of the click that started it.
  LaterStart launched(program.desktop().work(), "with-startup-id", {},
                      {"DESKTOP_STARTUP_ID=e2e-launcher/lumivane/1-0-host_TIME4242"});
  const std::optional<int> status = launched.wait_for_exit(kEventLimit);
  ASSERT_TRUE(status.has_value() && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << launched.report();
  EXPECT_TRUE(wait_until([&] { return x.user_time(*window) == 4242u; }, kEventLimit))
      << "user time " << x.user_time(*window).value_or(0) << "\n"
      << program.logs();

  // Without one, the later start's launch time, on the server's clock.
  const std::uint32_t before = x.server_time();
  LaterStart plain(program.desktop().work(), "without-startup-id", {},
                   {"-u", "DESKTOP_STARTUP_ID"});
  const std::optional<int> plain_status = plain.wait_for_exit(kEventLimit);
  const std::uint32_t after = x.server_time();
  ASSERT_TRUE(plain_status.has_value() && WIFEXITED(*plain_status) &&
              WEXITSTATUS(*plain_status) == 0)
      << plain.report();
  std::optional<std::uint32_t> stamped;
  EXPECT_TRUE(wait_until(
      [&] {
        stamped = x.user_time(*window);
        return stamped.has_value() && *stamped != 4242u;
      },
      kEventLimit))
      << program.logs();
  ASSERT_TRUE(stamped.has_value());
  std::cout << "server time " << before << " before the later start, " << after
            << " after; the window's user time " << *stamped << "\n";
  // The real-time and server clocks are read a little apart: a few
  // milliseconds of slack either way.
  EXPECT_GE(*stamped + 50, before);
  EXPECT_LE(*stamped, after + 50);
}

}  // namespace
}  // namespace lumivane::test
