// The program on a screen scaled by font DPI (Xft.dpi in the X resources, as
// desktops outside GNOME scale a HiDPI screen), in the real window under
// Xvfb: the page keeps its configured size in CSS pixels, the window on the
// X server grows with WebKit's zoom, the safety notice's text is shown and
// its gate passes by a real pointer and by real keys (both sent through the
// X server), and the main view fits the page. The input reaches the window
// as a user's does: XTest events from xdotool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/focused_element.h"
#include "e2e/program_data.h"
#include "e2e/program_fixture.h"
#include "e2e/program_texts.h"
#include "e2e/started_program_test.h"
#include "e2e/waiting.h"
#include "e2e/x_client.h"

#ifndef LUMIVANE_PROGRAM_PATH
#error "LUMIVANE_PROGRAM_PATH must name the built program"
#endif

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A 16:10 HiDPI panel: holds the window at 192 dpi (840 x 1280).
constexpr ScreenSize kHiDpiScreen{2560, 1600};
// The configured window size, which the page must get in CSS pixels.
constexpr int kPageWidth = 420;
constexpr int kPageHeight = 640;
// The least height of the notice's text region a reader can use.
constexpr double kReadableRegion = 120;

constexpr std::string_view kRegionSelector = R"([role="region"][aria-label="Safety information"])";
constexpr std::string_view kViewport =
    "return {width: innerWidth, height: innerHeight, ratio: devicePixelRatio};";
// The text region `arguments[0]` selects: its box in the page and how far it
// is scrolled.
constexpr std::string_view kRegion = R"js(
const region = document.querySelector(arguments[0]);
if (!region) return null;
const r = region.getBoundingClientRect();
return {left: r.left, top: r.top, width: r.width, height: r.height, clientHeight: region.clientHeight,
        atEnd: region.scrollTop + region.clientHeight >= region.scrollHeight - 1};
)js";
constexpr std::string_view kBox = R"js(
const r = arguments[0].getBoundingClientRect();
return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height};
)js";

// Runs a tool to its end; throws when it fails.
void run_tool(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  ChildProcess tool(argv, log);
  const std::optional<int> status = tool.wait_for_exit(30s);
  if (!status || *status != 0)
    throw std::runtime_error(argv[0] + " failed (see " + log.string() + "):\n" + read_file(log));
}

// Merges `Xft.dpi: dpi` into the display's X resources, which GTK reads at
// start-up where no XSETTINGS manager runs.
void set_font_dpi(PrivateDesktop& desktop, int dpi) {
  const std::filesystem::path resources = desktop.work() / "Xresources";
  std::ofstream(resources) << "Xft.dpi: " << dpi << "\n";
  run_tool({"xrdb", "-display", desktop.display_name(), "-nocpp", "-merge", resources.string()},
           desktop.work() / "xrdb.log");
}

enum class Walk {
  GateByPointer,  // a first start: the notice scrolled by the wheel, boxes and button clicked
  GateByKeys,     // a first start: End, Tab, Space and Return
  MainView,       // the notice accepted and the tour done before the start
};

struct DpiCase {
  const char* name;
  int dpi;
  std::vector<std::pair<std::string, std::string>> env;
  Walk walk;
  // The window's size on the X server and the page's device pixel ratio.
  int window_width;
  int window_height;
  double ratio;
};

void PrintTo(const DpiCase& c, std::ostream* out) { *out << c.name; }

class FontDpiTest : public StartedProgramTest, public ::testing::WithParamInterface<DpiCase> {
 protected:
  void SetUp() override {
    const DpiCase& c = GetParam();
    start({.binary = LUMIVANE_PROGRAM_PATH,
           .seed = c.walk == Walk::MainView ? kGateAndTourPassed : PrefList{},
           .env = c.env,
           .screen = kHiDpiScreen,
           .before_start = [dpi = c.dpi](PrivateDesktop& desktop) { set_font_dpi(desktop, dpi); }});
    x_ = std::make_unique<XClient>(program().display_name());
    const auto found = x_->wait_for_viewable_top_level(kWindowManagerTitle, 30s);
    if (!found) throw std::runtime_error("the program's window is not mapped");
    window_ = *found;
  }

  void TearDown() override {
    x_.reset();
    StartedProgramTest::TearDown();
  }

  WireJson execute(std::string_view script, const WireJson& args = WireJson::array()) {
    return program().driver().execute(script, args);
  }

  XClient::Frame frame() {
    const std::optional<XClient::Frame> placed = x_->frame(window_);
    if (!placed) throw std::runtime_error("the window has no geometry");
    return *placed;
  }

  // Screen pixels per CSS pixel: the window's width over the page's.
  double screen_scale() { return frame().width / execute(kViewport).at("width").get<double>(); }

  // A point of the page in the root window's coordinates.
  std::pair<int, int> on_screen(double x, double y) {
    const XClient::Frame placed = frame();
    const double scale = screen_scale();
    return {placed.x + static_cast<int>(x * scale), placed.y + static_cast<int>(y * scale)};
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    run_tool(args, program().desktop().work() / "xdotool.log");
  }

  // Moves the pointer over the element's centre, as a user's hand does.
  void point_at(const WireJson& element) {
    const WireJson box = execute(kBox, WireJson::array({element}));
    const auto [x, y] = on_screen(box.at("left").get<double>() + box.at("width").get<double>() / 2,
                                  box.at("top").get<double>() + box.at("height").get<double>() / 2);
    xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  }

  void click(const WireJson& element) {
    point_at(element);
    xdotool({"click", "1"});
  }

  // Presses a key; waits until the focus is no longer on `from`.
  void press_moving_focus(std::string_view key, const std::string& from) {
    xdotool({"key", std::string(key)});
    ASSERT_TRUE(wait_until([&] { return focused() != from; }, 10s))
        << key << " left the focus on " << from;
  }

  std::string focused() { return execute(kFocusedElement).get<std::string>(); }

  WireJson region() { return execute(kRegion, WireJson::array({kRegionSelector})); }

  // The page's size, the window's on the X server, and the notice's text
  // shown on the screen where its region lies.
  void expect_sizes_and_notice_shown() {
    const DpiCase& c = GetParam();
    const WireJson viewport = execute(kViewport);
    const XClient::Frame placed = frame();
    std::cout << c.name << ": page " << viewport.dump() << ", window " << placed.width << " x "
              << placed.height << " at " << placed.x << ", " << placed.y << "\n";
    EXPECT_EQ(viewport.at("width"), kPageWidth) << viewport.dump();
    EXPECT_EQ(viewport.at("height"), kPageHeight) << viewport.dump();
    EXPECT_EQ(viewport.at("ratio"), c.ratio);
    EXPECT_EQ(placed.width, c.window_width);
    EXPECT_EQ(placed.height, c.window_height);
    if (c.walk == Walk::MainView) return;

    page().wait_for_text(kNoticeHeading);
    const WireJson notice = region();
    ASSERT_TRUE(notice.is_object()) << "no text region in the notice";
    std::cout << c.name << ": notice text region " << notice.dump() << "\n";
    EXPECT_GE(notice.at("clientHeight").get<double>(), kReadableRegion) << notice.dump();

    // What the screen shows there: the notice's light text on its dark
    // surface, in many pixels.
    const auto [left, top] =
        on_screen(notice.at("left").get<double>(), notice.at("top").get<double>());
    const double scale = screen_scale();
    const auto width = static_cast<std::uint16_t>(notice.at("width").get<double>() * scale);
    const auto height = static_cast<std::uint16_t>(notice.at("height").get<double>() * scale);
    int text_pixels = 0;
    const bool shown =
        width > 0 && height > 0 && wait_until([&] {
          text_pixels = 0;
          for (const std::uint32_t pixel : x_->screen_pixels(
                   static_cast<std::int16_t>(left), static_cast<std::int16_t>(top), width, height))
            if (luminance(pixel) >= 128) ++text_pixels;
          return text_pixels >= kShownTextPixels;
        });
    std::cout << c.name << ": " << text_pixels << " text pixels in the region on the screen\n";
    EXPECT_TRUE(shown) << "the screen shows no text in the notice's region";
  }

  // The acceptance in the program's database, once the notice is gone.
  void expect_accepted() {
    page().wait_for_text_gone(kNoticeHeading);
    EXPECT_TRUE(wait_until([&] { return data().pref("safety_warning_accepted") == "true"; }, 10s))
        << "the acceptance was not stored";
    EXPECT_EQ(data().pref("safety_ack_version"), std::string(kProgramVersion));
  }

  // Light pixels that count as text shown (a few lines of it).
  static constexpr int kShownTextPixels = 500;

  std::unique_ptr<XClient> x_;
  xcb_window_t window_ = 0;
};

TEST_P(FontDpiTest, ThePageKeepsItsSizeTheNoticeIsShownAndReadAndTheMainViewFits) {
  expect_sizes_and_notice_shown();
  if (HasFatalFailure()) return;

  switch (GetParam().walk) {
    case Walk::GateByPointer: {
      // The wheel over the notice's text until its end.
      point_at(page().driver().find_elements("css selector", std::string(kRegionSelector)).at(0));
      ASSERT_TRUE(wait_until(
          [&] {
            xdotool({"click", "5"});
            return region().at("atEnd").get<bool>();
          },
          60s))
          << "the wheel did not scroll the notice to its end";
      for (const std::string_view box : {kReadBox, kConditionsBox}) {
        click(page().checkbox(box));
        ASSERT_TRUE(wait_until([&] { return page().checkbox_checked(box); }, 10s))
            << "the click did not tick " << box;
      }
      ASSERT_TRUE(wait_until([&] { return page().button_enabled(kAgree); }, 10s))
          << "still disabled with the notice read and both boxes ticked";
      click(page().button(kAgree));
      expect_accepted();
      break;
    }
    case Walk::GateByKeys: {
      x_->focus(window_);
      ASSERT_TRUE(wait_until([&] { return execute("return document.hasFocus();") == true; }, 10s))
          << "the page never had the focus";
      const std::string on_region = "region: " + std::string(kNoticeRegion);
      ASSERT_TRUE(wait_until([&] { return focused() == on_region; }, 10s))
          << "focus is on " << focused();
      xdotool({"key", "End"});
      ASSERT_TRUE(wait_until([&] { return region().at("atEnd").get<bool>(); }, 10s))
          << "End did not scroll the notice to its end";
      press_moving_focus("Tab", on_region);
      EXPECT_THAT(focused(), HasSubstr("checkbox: " + std::string(kReadBox)));
      xdotool({"key", "space"});
      ASSERT_TRUE(wait_until([&] { return page().checkbox_checked(kReadBox); }, 10s));
      press_moving_focus("Tab", focused());
      EXPECT_THAT(focused(), HasSubstr("checkbox: " + std::string(kConditionsBox)));
      xdotool({"key", "space"});
      ASSERT_TRUE(wait_until([&] { return page().checkbox_checked(kConditionsBox); }, 10s));
      const std::string on_agree = "button: " + std::string(kAgree);
      for (int step = 0; step < 4 && focused() != on_agree; ++step)
        press_moving_focus("Tab", focused());
      ASSERT_EQ(focused(), on_agree);
      ASSERT_TRUE(wait_until([&] { return page().button_enabled(kAgree); }, 10s));
      xdotool({"key", "Return"});
      expect_accepted();
      break;
    }
    case Walk::MainView: {
      page().wait_for_text("Max 25% for safety");
      ASSERT_TRUE(
          wait_until([&] { return page().has_button("Pause") || page().has_button("Play"); }, 30s));
      const WireJson fit = execute(R"js(
const button = [...document.querySelectorAll('button')].find((b) =>
  ['Play', 'Pause'].includes(b.getAttribute('aria-label') || b.innerText.trim()));
const r = button.getBoundingClientRect();
return {scrollWidth: document.scrollingElement.scrollWidth, width: innerWidth, height: innerHeight,
        button: {left: r.left, top: r.top, right: r.right, bottom: r.bottom}};
)js");
      std::cout << GetParam().name << ": main view " << fit.dump() << "\n";
      EXPECT_LE(fit.at("scrollWidth").get<double>(), fit.at("width").get<double>())
          << "the main view runs past the window: " << fit.dump();
      const WireJson& button = fit.at("button");
      EXPECT_GE(button.at("left").get<double>(), 0) << fit.dump();
      EXPECT_GE(button.at("top").get<double>(), 0) << fit.dump();
      EXPECT_LE(button.at("right").get<double>(), fit.at("width").get<double>()) << fit.dump();
      EXPECT_LE(button.at("bottom").get<double>(), fit.at("height").get<double>()) << fit.dump();
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FontDpi, FontDpiTest,
    ::testing::Values(
        DpiCase{"At144DpiTheGateByPointer", 144, {}, Walk::GateByPointer, 630, 960, 1.0},
        DpiCase{"At192DpiTheGateByKeys", 192, {}, Walk::GateByKeys, 840, 1280, 1.0},
        DpiCase{"At192DpiTheMainView", 192, {}, Walk::MainView, 840, 1280, 1.0},
        // GDK's own scale with the font DPI scaled back: WebKit does not zoom,
        // GDK doubles the window.
        DpiCase{"At192DpiUnderGdkScale2TheMainView",
                192,
                {{"GDK_SCALE", "2"}, {"GDK_DPI_SCALE", "0.5"}},
                Walk::MainView,
                840,
                1280,
                2.0}),
    [](const ::testing::TestParamInfo<DpiCase>& param) { return param.param.name; });

}  // namespace
}  // namespace lumivane::test
