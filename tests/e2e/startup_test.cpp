// The built program started directly, as the desktop starts it: no WebDriver,
// no --automation. Each test runs it in a world of its own (X server, session
// bus, data home, ALSA configuration) and checks what start-up leaves behind:
// the files, the log lines on standard output and in the log file, the
// mapped window, the tone, and what closing the window does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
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
constexpr std::string_view kTitle = "LumiVane";
constexpr std::string_view kStarted =
    "[lumivane_lib][INFO] LumiVane v0.2.14 started successfully \u2014 auth: loopback server";
constexpr std::string_view kAutoStart =
    "[lumivane_lib][INFO] [lumivane:audio] Startup: engine auto-start attempted (safety accepted)";
constexpr std::string_view kMinimized = "[lumivane_lib][INFO] [lumivane:audio] Minimized to tray";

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
    std::optional<int> status;
    wait_until(
        [&] {
          int raw = 0;
          if (::waitpid(program_->pid(), &raw, WNOHANG) == program_->pid()) status = raw;
          return status.has_value();
        },
        limit);
    return status;
  }

  bool running() { return program_->running(); }

  // Starts the program a second time in the same world and waits for that
  // start to end; answers its wait status.
  std::optional<int> start_again_and_wait(std::chrono::milliseconds limit) {
    ChildProcess again({LUMIVANE_PROGRAM_PATH}, desktop_.work() / "again-stdout");
    std::optional<int> status;
    wait_until(
        [&] {
          int raw = 0;
          if (::waitpid(again.pid(), &raw, WNOHANG) == again.pid()) status = raw;
          return status.has_value();
        },
        limit);
    return status;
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
  Clock::time_point started_at_;
  std::unique_ptr<ChildProcess> program_;
};

// Starts the program and waits for window "main" to be mapped.
xcb_window_t start_and_find_window(ProgramWorld& world, XClient& x) {
  world.start();
  std::optional<xcb_window_t> window;
  const bool mapped = wait_until(
      [&] {
        window = x.viewable_top_level(kTitle);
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
  XClient x(world.display());
  const xcb_window_t window = start_and_find_window(world, x);
  ASSERT_TRUE(world.wait_for_started()) << world.report();

  x.request_close(window);
  ASSERT_TRUE(wait_until([&] { return !x.viewable(window); }, kEventLimit)) << world.report();
  ASSERT_TRUE(
      wait_until([&] { return contains_message(world.messages(), kMinimized); }, kEventLimit))
      << world.report();
  EXPECT_TRUE(world.running()) << world.report();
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
  EXPECT_FALSE(x.viewable_top_level(kTitle).has_value());
  EXPECT_THAT(world.err(), HasSubstr("Failed to initialize storage: ")) << world.report();
  const std::string logged = read_file(world.log_file());
  EXPECT_THAT(logged, HasSubstr("[lumivane_lib][ERROR] Failed to initialize storage: "));
  EXPECT_TRUE(world.running()) << "the program ended before the dialog was answered";

  // Started again meanwhile, the program hands over and ends; the page
  // without its states is not brought forward, the dialog stays.
  const std::optional<int> again = world.start_again_and_wait(kEventLimit);
  ASSERT_TRUE(again.has_value()) << "the second start still runs";
  EXPECT_TRUE(WIFEXITED(*again) && WEXITSTATUS(*again) == 0) << "wait status " << *again;
  EXPECT_FALSE(x.viewable_top_level(kTitle).has_value());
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
