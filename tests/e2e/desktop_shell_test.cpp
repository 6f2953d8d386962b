// The window on real desktops, read back from the X server: it opens no
// larger than the work area a window manager publishes (a panel takes the
// top of a small screen), its frame included under a window manager that
// draws one, and at its own size where it fits; its WM_CLASS is
// the one the built desktop entry names, so docks match the two, and it has
// the program's icon; the entry asks launchers for a startup notice; and with an
// XEmbed tray on the screen (a client owning _NET_SYSTEM_TRAY_S0, as tint2
// does) and no StatusNotifier host, closing it hides it in the tray.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/program_fixture.h"
#include "e2e/program_texts.h"
#include "e2e/waiting.h"
#include "e2e/x_client.h"
#include "fixtures/xvfb_fixture.h"

#ifndef LUMIVANE_PROGRAM_PATH
#error "LUMIVANE_PROGRAM_PATH must name the built program"
#endif
#ifndef LUMIVANE_DESKTOP_ENTRY_PATH
#error "LUMIVANE_DESKTOP_ENTRY_PATH must name the built desktop entry"
#endif

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kEventLimit = 30s;
constexpr std::string_view kMinimized = "[lumivane_lib][INFO] [lumivane:audio] Minimized to tray";
constexpr std::string_view kIconified =
    "[lumivane_lib][INFO] [lumivane:audio] No system tray to hide in: minimized to the taskbar";

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What a window manager publishes on the root for the work area (EWMH): a
// supporting window that names itself, the hints it supports, one desktop
// and that desktop's work area. The writer's windows stay on the server.
void publish_work_area(const std::string& display, Area area) {
  XWindowWriter wm(display);
  const std::uint32_t check = wm.create_window();
  const std::uint32_t self[] = {check};
  wm.set_property32(check, "_NET_SUPPORTING_WM_CHECK", "WINDOW", self);
  wm.set_net_wm_name(check, "panel-wm");
  wm.set_property32(wm.root(), "_NET_SUPPORTING_WM_CHECK", "WINDOW", self);
  const std::uint32_t supported[] = {wm.atom("_NET_SUPPORTING_WM_CHECK"), wm.atom("_NET_WORKAREA"),
                                     wm.atom("_NET_CURRENT_DESKTOP"),
                                     wm.atom("_NET_NUMBER_OF_DESKTOPS")};
  wm.set_property32(wm.root(), "_NET_SUPPORTED", "ATOM", supported);
  const std::uint32_t one[] = {1};
  const std::uint32_t first[] = {0};
  wm.set_property32(wm.root(), "_NET_NUMBER_OF_DESKTOPS", "CARDINAL", one);
  wm.set_property32(wm.root(), "_NET_CURRENT_DESKTOP", "CARDINAL", first);
  const std::uint32_t work_area[] = {
      static_cast<std::uint32_t>(area.x), static_cast<std::uint32_t>(area.y),
      static_cast<std::uint32_t>(area.width), static_cast<std::uint32_t>(area.height)};
  wm.set_property32(wm.root(), "_NET_WORKAREA", "CARDINAL", work_area);
  wm.keep_after_exit();
}

// The program's mapped main window.
xcb_window_t main_window(ProgramSession& program, XClient& x) {
  const std::optional<xcb_window_t> window =
      x.wait_for_viewable_top_level(kWindowManagerTitle, kEventLimit);
  if (!window) throw std::runtime_error("no mapped window titled LumiVane\n" + program.logs());
  return *window;
}

// ---- the window fits the screen ----------------------------------------------

struct ScreenCase {
  const char* name;
  ScreenSize screen;
  std::optional<Area> published;  // the work area a window manager publishes, if any
  Area expected;                  // where the window opens
};

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

class WindowOnScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(WindowOnScreen, OpensWithinTheWorkAreaAtItsSizeWhereItFits) {
  const ScreenCase& c = GetParam();
  ProgramOptions options{.binary = LUMIVANE_PROGRAM_PATH, .args = {"--automation"}, .env = {}};
  options.screen = c.screen;
  if (c.published)
    options.before_start = [area = *c.published](PrivateDesktop& desktop) {
      publish_work_area(desktop.display_name(), area);
    };
  ProgramSession program(std::move(options));
  program.wait_for_page();
  XClient x(program.display_name());
  const xcb_window_t window = main_window(program, x);

  // The first size the window maps at is its own; the page sees it too.
  const std::optional<XClient::Frame> frame = x.frame(window);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, c.expected.width) << program.logs();
  EXPECT_EQ(frame->height, c.expected.height) << program.logs();
  EXPECT_EQ(frame->x, c.expected.x);
  EXPECT_EQ(frame->y, c.expected.y);
  const WireJson inner = program.driver().execute("return [innerWidth, innerHeight];");
  EXPECT_EQ(inner, WireJson::array({c.expected.width, c.expected.height}));
}

INSTANTIATE_TEST_SUITE_P(DesktopShell, WindowOnScreen,
                         ::testing::Values(
                             // 1024 x 600 with a 33-pixel panel at the top: 567 pixels are left,
                             // and the window is centred in them.
                             ScreenCase{"SmallScreenUnderAPanel",
                                        {1024, 600},
                                        Area{0, 33, 1024, 567},
                                        Area{(1024 - 420) / 2, 33, 420, 567}},
                             ScreenCase{"FullHdScreen",
                                        {1920, 1080},
                                        std::nullopt,
                                        Area{(1920 - 420) / 2, (1080 - 640) / 2, 420, 640}}),
                         [](const ::testing::TestParamInfo<ScreenCase>& param) {
                           return param.param.name;
                         });

// Under a window manager that frames its windows (evilwm with 17-pixel
// borders: 34 pixels more each way) on a 1024 x 600 screen: the window opens
// no higher than the screen, and once framed gives up the frame's height, so
// the frame too lies on the screen.
TEST(DesktopShell, UnderAFramingWindowManagerTheFramedWindowFitsTheWorkArea) {
  constexpr int kBorder = 17;
  std::unique_ptr<ChildProcess> window_manager;
  ProgramOptions options{.binary = LUMIVANE_PROGRAM_PATH, .args = {"--automation"}, .env = {}};
  options.screen = {1024, 600};
  options.before_start = [&window_manager, kBorder](PrivateDesktop& desktop) {
    window_manager = std::make_unique<ChildProcess>(
        std::vector<std::string>{"evilwm", "--display", desktop.display_name(), "--bw",
                                 std::to_string(kBorder), "--fn", "fixed"},
        desktop.work() / "evilwm.log");
    XClient x(desktop.display_name());
    if (!wait_until([&] { return x.window_manager_running(); }, kEventLimit))
      throw std::runtime_error("evilwm did not start: " + read_file(desktop.work() / "evilwm.log"));
  };
  ProgramSession program(std::move(options));
  program.wait_for_page();
  XClient x(program.display_name());
  std::optional<xcb_window_t> window;
  ASSERT_TRUE(wait_until(
      [&] {
        window = x.managed_window(kWindowManagerTitle);
        return window.has_value();
      },
      kEventLimit))
      << program.logs();

  // Where the frame lies, from the window's place and the frame's sides.
  XClient::Frame inner;
  XClient::Extents sides;
  const auto framed_on_screen = [&] {
    const auto frame = x.frame(*window);
    const auto extents = x.frame_extents(*window);
    if (!frame || !extents) return false;
    inner = *frame;
    sides = *extents;
    return inner.y - sides.top >= 0 && inner.y + inner.height + sides.bottom <= 600 &&
           inner.x - sides.left >= 0 && inner.x + inner.width + sides.right <= 1024;
  };
  EXPECT_TRUE(wait_until(framed_on_screen, kEventLimit))
      << "window " << inner.x << "," << inner.y << " " << inner.width << "x" << inner.height
      << ", frame sides " << sides.left << "/" << sides.right << "/" << sides.top << "/"
      << sides.bottom << "\n"
      << program.logs();
  EXPECT_EQ(sides.top + sides.bottom, 2 * kBorder);
  // As much of its height as the frame leaves, and its own width.
  EXPECT_EQ(inner.height, 600 - 2 * kBorder);
  EXPECT_EQ(inner.width, 420);
}

// ---- the launcher's entry and the window -----------------------------------

// The value of `key` in the built desktop entry's [Desktop Entry] group.
std::optional<std::string> desktop_entry_value(const std::string& key) {
  std::istringstream entry(read_file(LUMIVANE_DESKTOP_ENTRY_PATH));
  for (std::string line; std::getline(entry, line);)
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return std::nullopt;
}

TEST(DesktopShell, TheDesktopEntryAsksLaunchersForAStartupNotice) {
  EXPECT_EQ(desktop_entry_value("StartupNotify"), "true") << read_file(LUMIVANE_DESKTOP_ENTRY_PATH);
}

TEST(DesktopShell, TheWindowsClassIsTheOneTheDesktopEntryNamesAndItHasTheProgramsIcon) {
  const std::optional<std::string> startup_class = desktop_entry_value("StartupWMClass");
  ASSERT_TRUE(startup_class.has_value()) << read_file(LUMIVANE_DESKTOP_ENTRY_PATH);
  // Docks that match by the entry's file name find the same one.
  EXPECT_EQ(std::filesystem::path(LUMIVANE_DESKTOP_ENTRY_PATH).filename().string(),
            *startup_class + ".desktop");

  ProgramSession program(
      ProgramOptions{.binary = LUMIVANE_PROGRAM_PATH, .args = {"--automation"}, .env = {}});
  program.wait_for_page();
  XClient x(program.display_name());
  const xcb_window_t window = main_window(program, x);
  const auto [instance, window_class] = x.wm_class(window);
  EXPECT_EQ(window_class, *startup_class);
  EXPECT_EQ(instance, "lumivane");
  EXPECT_TRUE(x.icon_size(window).has_value()) << "the window has no icon";
}

// ---- an XEmbed tray ------------------------------------------------------------

TEST(DesktopShell, ClosingTheWindowWithAnXEmbedTrayHidesItThere) {
  // No StatusNotifier watcher on the bus; a tray manager owns the screen's
  // tray selection for as long as the test runs.
  std::unique_ptr<XWindowWriter> tray;
  ProgramOptions options{.binary = LUMIVANE_PROGRAM_PATH, .args = {"--automation"}, .env = {}};
  options.before_start = [&tray](PrivateDesktop& desktop) {
    tray = std::make_unique<XWindowWriter>(desktop.display_name());
    tray->own_selection("_NET_SYSTEM_TRAY_S0");
  };
  ProgramSession program(std::move(options));
  program.wait_for_page();
  XClient x(program.display_name());
  const xcb_window_t window = main_window(program, x);

  x.request_close(window);
  EXPECT_TRUE(wait_until([&] { return !x.viewable(window); }, kEventLimit))
      << "the window stays mapped\n"
      << program.logs();
  EXPECT_TRUE(
      wait_until([&] { return program.logs().find(kMinimized) != std::string::npos; }, kEventLimit))
      << program.logs();
  EXPECT_THAT(program.logs(), Not(HasSubstr(kIconified)));
  EXPECT_GT(program.program_pid(), 0);
}

}  // namespace
}  // namespace lumivane::test
