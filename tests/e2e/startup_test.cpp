// The built program started directly, as the desktop starts it: no WebDriver,
// no --automation. Each test runs it in a world of its own (X server, session
// bus, data home, ALSA configuration) and checks what start-up leaves behind:
// the files, the log lines on standard output and in the log file, the
// mapped window and its first frames, the tone, what closing the window
// does with and without a panel's tray on the session bus, and the dialog
// of a start that cannot open its database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/program_data.h"
#include "e2e/program_fixture.h"
#include "e2e/program_texts.h"
#include "e2e/status_notifier_host.h"
#include "e2e/waiting.h"
#include "e2e/x_client.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/xvfb_fixture.h"
#include "support/c_deleter.h"

#ifndef LUMIVANE_PROGRAM_PATH
#error "LUMIVANE_PROGRAM_PATH must name the built program"
#endif

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;

// Limits that only guard against hangs on a loaded machine.
constexpr auto kStartLimit = 90s;
constexpr auto kEventLimit = 30s;

constexpr std::string_view kIdentifier = "com.orrinfieldatelier.lumivane";
constexpr std::string_view kStarted =
    "[lumivane_lib][INFO] LumiVane v0.2.14 started successfully \u2014 auth: loopback server";
constexpr std::string_view kAutoStart =
    "[lumivane_lib][INFO] [lumivane:audio] Startup: engine auto-start attempted (safety accepted)";
constexpr std::string_view kMinimized = "[lumivane_lib][INFO] [lumivane:audio] Minimized to tray";
constexpr std::string_view kIconified =
    "[lumivane_lib][INFO] [lumivane:audio] No system tray to hide in: minimized to the taskbar";

// The program's log lines ("[date][time][target][LEVEL] message") with the
// two time stamps taken off; other output (helpers of the toolkit) is left
// out. The time stamps must have the program's layout.
std::vector<std::string> log_messages(const std::string& text) {
  static const std::regex line(
      R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\](\[[^\]]+\]\[[A-Z]+\] .*)$)");
  std::vector<std::string> messages;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) {
    std::smatch match;
    if (std::regex_match(row, match, line)) messages.push_back(match[1]);
  }
  return messages;
}

// The first of `prefixes` that does not start a message after the one the
// previous prefix matched, or nothing when all appear in this order.
std::optional<std::string> missing_in_order(const std::vector<std::string>& messages,
                                            const std::vector<std::string>& prefixes) {
  auto from = messages.begin();
  for (const std::string& prefix : prefixes) {
    from = std::find_if(from, messages.end(),
                        [&](const std::string& m) { return m.starts_with(prefix); });
    if (from == messages.end()) return prefix;
    ++from;
  }
  return std::nullopt;
}

bool contains_message(const std::vector<std::string>& messages, std::string_view message) {
  return std::ranges::find(messages, message) != messages.end();
}

// ---- one world per test ---------------------------------------------------

class ProgramWorld {
 public:
  explicit ProgramWorld(std::unique_ptr<AlsaFixture> alsa) : desktop_(std::move(alsa)) {}

  [[nodiscard]] std::filesystem::path data_dir() const {
    return desktop_.data_home() / kIdentifier;
  }
  [[nodiscard]] std::filesystem::path database() const { return data_dir() / "lumivane.db"; }
  [[nodiscard]] std::filesystem::path diag_log() const { return data_dir() / "lumivane-diag.log"; }
  [[nodiscard]] std::filesystem::path log_file() const {
    return data_dir() / "logs" / "LumiVane.log";
  }
  [[nodiscard]] std::string display() const { return desktop_.display_name(); }
  AlsaFixture& alsa() { return desktop_.alsa(); }

  // Stores preferences in a database made before the program's first start.
  void store_prefs(const PrefList& prefs) { ProgramData(desktop_.data_home()).seed_prefs(prefs); }

  // A panel's tray on the private bus; start it before the program.
  StatusNotifierHost& start_tray_host() {
    tray_host_ = std::make_unique<StatusNotifierHost>(desktop_.bus_address());
    return *tray_host_;
  }

  void start() {
    started_at_ = Clock::now();
    // The shell keeps standard error apart; exec leaves the program with the
    // shell's pid, in the process group ChildProcess made.
    program_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", R"(exec "$0" 2>"$1")", LUMIVANE_PROGRAM_PATH,
                                 (desktop_.work() / "stderr").string()},
        desktop_.work() / "stdout");
  }

  [[nodiscard]] std::string out() const { return read_file(desktop_.work() / "stdout"); }
  [[nodiscard]] std::string err() const { return read_file(desktop_.work() / "stderr"); }
  [[nodiscard]] std::vector<std::string> messages() const { return log_messages(out()); }
  [[nodiscard]] Clock::duration since_start() const { return Clock::now() - started_at_; }

  // Waits for the program to end and returns its wait status.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    return program_->wait_for_exit(limit);
  }

  bool running() { return program_->running(); }

  // Starts the program a second time in the same world and waits for that
  // start to end; answers its wait status.
  std::optional<int> start_again_and_wait(std::chrono::milliseconds limit) {
    ChildProcess again({LUMIVANE_PROGRAM_PATH}, desktop_.work() / "again-stdout");
    return again.wait_for_exit(limit);
  }

  // Waits for the started line, or for the program to end first.
  bool wait_for_started() {
    return wait_until([&] { return contains_message(messages(), kStarted) || !running(); },
                      kStartLimit) &&
           contains_message(messages(), kStarted);
  }

  // Ends the program; its streams are closed once it is reaped.
  void stop() { program_->stop(); }

  [[nodiscard]] std::string report() const {
    return "--- stdout ---\n" + out() + "--- stderr ---\n" + err();
  }

 private:
  PrivateDesktop desktop_;
  std::unique_ptr<StatusNotifierHost> tray_host_;  // on desktop_'s bus, so it goes first
  Clock::time_point started_at_;
  std::unique_ptr<ChildProcess> program_;
};

// Starts the program and waits for window "main" to be mapped.
xcb_window_t start_and_find_window(ProgramWorld& world, XClient& x) {
  world.start();
  std::optional<xcb_window_t> window;
  const bool mapped = wait_until(
      [&] {
        window = x.viewable_top_level(kWindowManagerTitle);
        return window.has_value() || !world.running();
      },
      kStartLimit);
  if (!mapped || !window)
    throw std::runtime_error("no mapped window titled LumiVane\n" + world.report());
  return *window;
}

// ---- tests ------------------------------------------------------------------

TEST(ProgramStartup, FirstStartCreatesItsFilesLogsInOrderAndMapsTheWindow) {
  ProgramWorld world(AlsaFixture::with_sink());
  XClient x(world.display());
  start_and_find_window(world, x);
  const auto to_window = std::chrono::duration_cast<std::chrono::milliseconds>(world.since_start());
  ASSERT_TRUE(world.wait_for_started()) << world.report();
  // A figure for the record, not a limit.
  ::testing::Test::RecordProperty("startup_to_window_ms", static_cast<int>(to_window.count()));
  std::cout << "start-up to mapped window: " << to_window.count() << " ms\n";

  EXPECT_TRUE(std::filesystem::is_regular_file(world.database()));
  EXPECT_THAT(read_file(world.diag_log()),
              ::testing::StartsWith("=== LumiVane v0.2.14 started at "));

  const std::vector<std::string> expected = {
      "[lumivane_lib][INFO] [lumivane:startup] audio host: ",
      "[lumivane_lib][INFO] [lumivane:startup] default output device: default",
      "[lumivane_lib][INFO] [lumivane:startup] config: 48000 Hz, 2 channels, ",
      "[lumivane_lib][INFO] [lumivane:audio] Startup sync: volume=0.025 carrier=200 Hz",
      std::string(kStarted),
  };
  const auto messages = world.messages();
  EXPECT_EQ(missing_in_order(messages, expected), std::nullopt) << world.report();
  EXPECT_FALSE(contains_message(messages, kAutoStart));

  // The logging module opens its file before the set-up step runs, so the
  // file holds every line that standard output holds.
  const auto file_messages = log_messages(read_file(world.log_file()));
  EXPECT_EQ(missing_in_order(file_messages, expected), std::nullopt) << read_file(world.log_file());
  EXPECT_EQ(file_messages, messages);
}

TEST(ProgramStartup, AcceptedNoticeStartsTheToneAndEachStartBeginsAFreshDiagnosticLog) {
  ProgramWorld world(AlsaFixture::with_sink());
  world.store_prefs({{"safety_warning_accepted", "true"}});
  {
    std::ofstream stale(world.diag_log());
    stale << "a line of an earlier run\n";
  }

  world.start();
  ASSERT_TRUE(world.wait_for_started()) << world.report();
  const auto messages = world.messages();
  EXPECT_EQ(missing_in_order(messages, {"[lumivane_lib][INFO] [lumivane:audio] Startup sync: ",
                                        std::string(kAutoStart), std::string(kStarted)}),
            std::nullopt)
      << world.report();
  EXPECT_THAT(read_file(world.diag_log()), Not(HasSubstr("earlier run")));

  const auto audible = [&] {
    const std::vector<float> samples = world.alsa().played_samples();
    return std::ranges::any_of(samples, [](float s) { return std::fabs(s) > 1e-4f; });
  };
  // The file plugin lags by up to one buffer; the file is whole once the
  // program has closed its stream, so a tone that has not shown by then
  // must show after the end.
  if (!wait_until(audible, kEventLimit)) {
    world.stop();
    EXPECT_TRUE(audible()) << world.report();
  }
}

TEST(ProgramStartup, ClosingTheWindowHidesItInTheTrayAndTheProgramGoesOn) {
  ProgramWorld world(AlsaFixture::with_sink());
  StatusNotifierHost& host = world.start_tray_host();
  XClient x(world.display());
  const xcb_window_t window = start_and_find_window(world, x);
  ASSERT_TRUE(world.wait_for_started()) << world.report();
  host.wait_for_item();

  x.request_close(window);
  ASSERT_TRUE(wait_until([&] { return !x.viewable(window); }, kEventLimit)) << world.report();
  ASSERT_TRUE(
      wait_until([&] { return contains_message(world.messages(), kMinimized); }, kEventLimit))
      << world.report();
  EXPECT_FALSE(contains_message(world.messages(), kIconified));
  EXPECT_TRUE(world.running()) << world.report();
}

// What the test's display learns of a window besides its pixels: its size,
// and the requests to iconify it that a client sends to the window manager
// (WM_CHANGE_STATE with IconicState, sent to the root window). The test's
// display has no window manager, so nobody acts on them; selecting the
// root's substructure events is enough to receive them.
class WindowManagerView {
 public:
  explicit WindowManagerView(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_.get()) != 0)
      throw std::runtime_error("cannot reach the display " + display);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_.get(), root_, XCB_CW_EVENT_MASK, &mask);
    const CPtr<xcb_intern_atom_reply_t, free_block> atom(xcb_intern_atom_reply(
        connection_.get(), xcb_intern_atom(connection_.get(), 0, 15, "WM_CHANGE_STATE"), nullptr));
    if (!atom) throw std::runtime_error("no WM_CHANGE_STATE atom");
    change_state_ = atom->atom;
  }

  // The requests to iconify `window` received so far.
  int iconify_requests(xcb_window_t window) {
    constexpr std::uint32_t kIconicState = 3;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_.get())) {
      const CPtr<xcb_generic_event_t, free_block> event(raw);
      if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
      if (message->type == change_state_ && message->window == window &&
          message->data.data32[0] == kIconicState)
        ++iconify_requests_;
    }
    return iconify_requests_;
  }

 private:
  CPtr<xcb_connection_t, xcb_disconnect> connection_;
  xcb_window_t root_ = 0;
  xcb_atom_t change_state_ = 0;
  int iconify_requests_ = 0;
};

TEST(ProgramStartup, ClosingTheWindowWithoutATrayHostIconifiesItAndTheProgramGoesOn) {
  // A desktop without an indicator extension: nobody owns the watcher's name
  // on the session bus, so a hidden window could not be reached again.
  ProgramWorld world(AlsaFixture::with_sink());
  XClient x(world.display());
  WindowManagerView manager(world.display());
  const xcb_window_t window = start_and_find_window(world, x);
  ASSERT_TRUE(world.wait_for_started()) << world.report();

  x.request_close(window);
  ASSERT_TRUE(
      wait_until([&] { return contains_message(world.messages(), kIconified); }, kEventLimit))
      << world.report();
  ASSERT_TRUE(wait_until([&] { return manager.iconify_requests(window) >= 1; }, kEventLimit))
      << "the program never asked to iconify its window\n"
      << world.report();
  // Not withdrawn: with no window manager to act on the request, the window
  // stays mapped, and the program runs on.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(x.viewable(window)) << "the window was hidden\n" << world.report();
  EXPECT_FALSE(contains_message(world.messages(), kMinimized));
  EXPECT_TRUE(world.running()) << world.report();
}

TEST(ProgramStartup, FromItsMappingToThePagesViewTheWindowIsNeverLighterThanThePagesSurface) {
  ProgramWorld world(AlsaFixture::with_sink());
  XClient x(world.display());
  // Found as soon as it is mapped: the toolkit's first paint follows within
  // tens of milliseconds, so the usual poll would miss it.
  world.start();
  std::optional<xcb_window_t> window;
  const auto found_by = Clock::now() + kStartLimit;
  while (!(window = x.viewable_top_level(kWindowManagerTitle)) && world.running() &&
         Clock::now() < found_by)
    std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(window) << world.report();
  const std::optional<XClient::Area> area = x.on_screen(*window);
  ASSERT_TRUE(area) << "the window is off the screen";
  // Every frame up to the first with three colours or more (the page's view:
  // panels and text on the surface) must be the surface or darker (the
  // server's black before the first paint), and the view's own frame must
  // lie on the surface: its most frequent colour, its background, is no
  // lighter either (its text and panels are).
  std::vector<std::string> lighter;
  const auto note_lighter = [&](std::size_t frame, std::uint32_t colour, std::string_view what) {
    if (luminance(colour) <= luminance(kPageSurface) || lighter.size() >= 20) return;
    std::ostringstream text;
    text << "frame " << frame << " " << what << ": #" << std::hex << std::setw(6)
         << std::setfill('0') << colour;
    lighter.push_back(text.str());
  };
  std::size_t frames = 0;
  std::string unread;
  bool view_drawn = false;
  const auto drawn_by = Clock::now() + kStartLimit;
  while (!view_drawn && Clock::now() < drawn_by && world.running()) {
    std::vector<std::uint32_t> frame;
    try {
      frame = x.pixels(*window, area->x, area->y, area->width, area->height);
    } catch (const std::runtime_error& error) {
      unread = error.what();  // between two configurations of the window
      std::this_thread::sleep_for(2ms);
      continue;
    }
    ++frames;
    std::map<std::uint32_t, std::size_t> counts;
    for (const std::uint32_t colour : frame) ++counts[colour];
    view_drawn = counts.size() >= 3;
    if (view_drawn) {
      const auto background = std::ranges::max_element(
          counts, [](const auto& a, const auto& b) { return a.second < b.second; });
      note_lighter(frames, background->first, "(the view's background)");
      break;
    }
    for (const auto& [colour, count] : counts) note_lighter(frames, colour, "before the view");
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(view_drawn) << "the page drew no view in " << frames << " frames read (" << unread
                          << ")\n"
                          << world.report();
  EXPECT_THAT(lighter, ::testing::IsEmpty()) << "of " << frames << " frames read";
}

TEST(ProgramStartup, ClosingTheWindowWithoutMinimizeToTrayEndsTheProgramWithStatusZero) {
  ProgramWorld world(AlsaFixture::with_sink());
  world.store_prefs({{"minimize_to_tray", "false"}});
  XClient x(world.display());
  const xcb_window_t window = start_and_find_window(world, x);
  ASSERT_TRUE(world.wait_for_started()) << world.report();

  x.request_close(window);
  const std::optional<int> status = world.wait_for_exit(kEventLimit);
  ASSERT_TRUE(status.has_value()) << "the program still runs\n" << world.report();
  EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_FALSE(contains_message(world.messages(), kMinimized));
}

TEST(ProgramStartup, WithoutAnOutputDeviceStartUpStillCompletes) {
  ProgramWorld world(AlsaFixture::without_device());
  world.start();
  ASSERT_TRUE(world.wait_for_started()) << world.report();
  EXPECT_EQ(missing_in_order(
                world.messages(),
                {"[lumivane_lib][INFO] [lumivane:startup] audio host: ",
                 "[lumivane_lib][ERROR] [lumivane:startup] NO OUTPUT DEVICE FOUND \u2014 audio "
                 "will not work!",
                 "[lumivane_lib][INFO] [lumivane:audio] Startup sync: ", std::string(kStarted)}),
            std::nullopt)
      << world.report();
}

// What stands where the database belongs, and how the user answers the
// dialog: its Close button (the Return key) or the window's close button.
struct UnusableDatabase {
  std::string name;
  std::function<void(const std::filesystem::path&)> make;
  bool press_close_button;
};

void PrintTo(const UnusableDatabase& database, std::ostream* out) { *out << database.name; }

class UnusableDatabaseStart : public ::testing::TestWithParam<UnusableDatabase> {};

// Every file under `path` (or the file itself) with its bytes.
std::vector<std::pair<std::string, std::string>> tree_bytes(const std::filesystem::path& path) {
  std::vector<std::pair<std::string, std::string>> files;
  if (std::filesystem::is_regular_file(path)) return {{path.filename().string(), read_file(path)}};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
    files.emplace_back(std::filesystem::relative(entry.path(), path).string(),
                       entry.is_regular_file() ? read_file(entry.path()) : "<directory>");
  std::ranges::sort(files);
  return files;
}

TEST_P(UnusableDatabaseStart, IsToldInADialogAndEndsWithStatusOneLeavingTheFileAsItWas) {
  ProgramWorld world(AlsaFixture::with_sink());
  std::filesystem::create_directories(world.data_dir());
  GetParam().make(world.database());
  const auto before = tree_bytes(world.database());
  const bool was_directory = std::filesystem::is_directory(world.database());

  XClient x(world.display());
  world.start();
  std::optional<xcb_window_t> dialog;
  ASSERT_TRUE(wait_until(
                  [&] {
                    dialog = x.viewable_top_level("LumiVane cannot start");
                    return dialog.has_value() || !world.running();
                  },
                  kStartLimit) &&
              dialog.has_value())
      << "no dialog was mapped\n"
      << world.report();
  // The dialog is all the program shows; the main window stays unmapped.
  EXPECT_FALSE(x.viewable_top_level(kWindowManagerTitle).has_value());
  // As the only window of the run it belongs to the program: the main
  // window's class, so docks group it with the launcher, the program's icon,
  // and a place in the taskbar.
  const auto [instance, window_class] = x.wm_class(*dialog);
  EXPECT_EQ(instance, "lumivane");
  EXPECT_EQ(window_class, kIdentifier);
  EXPECT_THAT(x.wm_state(*dialog), Not(::testing::Contains("_NET_WM_STATE_SKIP_TASKBAR")));
  EXPECT_TRUE(x.icon_size(*dialog).has_value()) << "the dialog has no icon";
  EXPECT_THAT(world.err(), HasSubstr("Failed to initialize storage: ")) << world.report();
  const std::string logged = read_file(world.log_file());
  EXPECT_THAT(logged, HasSubstr("[lumivane_lib][ERROR] Failed to initialize storage: "));
  EXPECT_TRUE(world.running()) << "the program ended before the dialog was answered";

  // Started again meanwhile, the program hands over and ends; the page
  // without its states is not brought forward, the dialog stays.
  const std::optional<int> again = world.start_again_and_wait(kEventLimit);
  ASSERT_TRUE(again.has_value()) << "the second start still runs";
  EXPECT_TRUE(WIFEXITED(*again) && WEXITSTATUS(*again) == 0) << "wait status " << *again;
  EXPECT_FALSE(x.viewable_top_level(kWindowManagerTitle).has_value());
  EXPECT_TRUE(x.viewable(*dialog));

  if (GetParam().press_close_button) {
    const std::string command = "xdotool key --window " + std::to_string(*dialog) + " Return";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  } else {
    x.request_close(*dialog);
  }
  const std::optional<int> status = world.wait_for_exit(kEventLimit);
  ASSERT_TRUE(status.has_value()) << "the program still runs\n" << world.report();
  EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status << "\n" << world.report();
  EXPECT_EQ(WEXITSTATUS(*status), 1) << world.report();
  EXPECT_FALSE(contains_message(world.messages(), kStarted));

  EXPECT_EQ(std::filesystem::is_directory(world.database()), was_directory);
  EXPECT_EQ(tree_bytes(world.database()), before);
}

INSTANTIATE_TEST_SUITE_P(
    ProgramStartup, UnusableDatabaseStart,
    ::testing::Values(UnusableDatabase{"AFileThatIsNotADatabase",
                                       [](const std::filesystem::path& path) {
                                         std::ofstream garbage(path, std::ios::binary);
                                         for (int i = 0; i < 256; ++i)
                                           garbage << "this is not an SQLite database file\n";
                                       },
                                       true},
                      UnusableDatabase{"ADirectory",
                                       [](const std::filesystem::path& path) {
                                         std::filesystem::create_directories(path / "kept");
                                         std::ofstream(path / "kept" / "note.txt")
                                             << "the user's own file\n";
                                       },
                                       false}),
    [](const ::testing::TestParamInfo<UnusableDatabase>& param) { return param.param.name; });

}  // namespace
}  // namespace lumivane::test
