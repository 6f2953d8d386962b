// What a user sees of every view in the real window, at the window's default
// size (420 x 640) and at its minimum (360 x 500): no control runs past its
// container or the window, every button's and select's text fits, the
// safety notice keeps a reading area on a short window, the emoji are drawn
// in colour (read from the X server), and the endless indicators step from a
// timer instead of running a CSS animation. On a screen smaller than that
// minimum, the notice keeps its reading area and the keyboard reaches each of
// the gate's controls in view.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/page.h"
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
using ::testing::IsEmpty;

struct WindowSize {
  int width;
  int height;
};
constexpr WindowSize kDefault{420, 640};
constexpr WindowSize kMinimum{360, 500};

// Every shown control of the page measured against its container (the
// nearest ancestor that lays it out) and the window; buttons whose content
// is wider than their box; selects narrower than the same select needs for
// the entry it shows (a copy of it at its natural width, measured by the
// engine, arrow included). Answers one line per fault.
constexpr std::string_view kFitCheck = R"js(
const faults = [];
const name = (el) => {
  const label = el.getAttribute('aria-label') || (el.tagName === 'SELECT' && el.selectedIndex >= 0
    ? el.options[el.selectedIndex].text : el.innerText || el.value || el.placeholder || '');
  return el.tagName.toLowerCase() + ' "' + label.replace(/\s+/g, ' ').trim().slice(0, 48) + '"';
};
const shown = (el) => {
  const box = el.getBoundingClientRect();
  return box.width > 1 && box.height > 1 && getComputedStyle(el).visibility !== 'hidden';
};
const width = document.documentElement.clientWidth;
for (const el of document.querySelectorAll('button, select, input, textarea, a[href], summary, [role="switch"]')) {
  if (!shown(el)) continue;
  const box = el.getBoundingClientRect();
  let parent = el.parentElement;
  while (parent && getComputedStyle(parent).display === 'contents') parent = parent.parentElement;
  if (parent) {
    const room = parent.getBoundingClientRect();
    if (box.left < room.left - 0.5 || box.right > room.right + 0.5)
      faults.push(name(el) + ' runs past its container: ' + Math.round(box.left) + '..' + Math.round(box.right) +
        ' in ' + Math.round(room.left) + '..' + Math.round(room.right));
  }
  if (box.left < -0.5 || box.right > width + 0.5)
    faults.push(name(el) + ' runs past the window: ' + Math.round(box.left) + '..' + Math.round(box.right));
  if (el.tagName === 'BUTTON' && el.scrollWidth > el.clientWidth)
    faults.push(name(el) + ' text is cut: ' + el.scrollWidth + ' > ' + el.clientWidth);
  if (el.tagName === 'SELECT' && el.selectedIndex >= 0) {
    const copy = el.cloneNode(false);
    copy.removeAttribute('aria-label');
    copy.style.cssText = 'position: absolute; visibility: hidden; width: auto; min-width: 0; max-width: none; flex: none;';
    const entry = document.createElement('option');
    entry.text = el.options[el.selectedIndex].text;
    copy.appendChild(entry);
    el.parentElement.appendChild(copy);
    const needed = copy.getBoundingClientRect().width;
    copy.remove();
    if (needed > box.width + 0.5)
      faults.push(name(el) + ' text is cut: needs ' + Math.round(needed) + ' px, has ' + Math.round(box.width));
  }
}
return faults;
)js";

// The height of the safety notice's reading area: the nearest scrolling
// ancestor of its first heading.
constexpr std::string_view kReadingArea = R"js(
const heading = [...document.querySelectorAll('h3')].find((h) => h.textContent.includes('Critical Safety Warning'));
for (let el = heading; el; el = el.parentElement)
  if (/(auto|scroll)/.test(getComputedStyle(el).overflowY)) return el.clientHeight;
return 0;
)js";

// The element that has focus, named by its label or its text, and whether it
// lies inside the window and on top at its centre, where a click lands.
constexpr std::string_view kFocusedControl = R"js(
const el = document.activeElement;
const box = el.getBoundingClientRect();
const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
return {name: (el.closest('label') || el).innerText.replace(/\s+/g, ' ').trim().slice(0, 40),
        shown: box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 && box.right <= innerWidth &&
               el.contains(hit)};
)js";

class LayoutTest : public StartedProgramTest {
 protected:
  void SetUp() override {
    // A first start, with an editor's window in front, so that detection
    // finds a context and the main view plays and shows its beat.
    start({.binary = LUMIVANE_PROGRAM_PATH,
           .front = FrontSpec{"code", "layout.cpp - Visual Studio Code"}});
    x_ = std::make_unique<XClient>(program().display_name());
  }

  void TearDown() override {
    x_.reset();
    StartedProgramTest::TearDown();
  }

  void resize(WindowSize size) {
    program().driver().set_window_size(size.width, size.height);
    ASSERT_TRUE(wait_until(
        [&] {
          const WireJson inner = program().driver().execute("return [innerWidth, innerHeight];");
          return inner[0] == size.width && inner[1] == size.height;
        },
        10s))
        << "the page did not reach " << size.width << " x " << size.height;
    std::this_thread::sleep_for(300ms);  // layout and the resize observers settle
  }

  // The fit faults of what is shown now, at `size`.
  std::vector<std::string> faults_at(WindowSize size) {
    resize(size);
    return program().driver().execute(kFitCheck).get<std::vector<std::string>>();
  }

  void expect_fits(std::string_view what) {
    for (const WindowSize size : {kDefault, kMinimum})
      EXPECT_THAT(faults_at(size), IsEmpty())
          << what << " at " << size.width << " x " << size.height << "\n"
          << page().text();
  }

  xcb_window_t window() {
    const auto found = x_->viewable_top_level(kWindowManagerTitle);
    if (!found) throw std::runtime_error("the program's window is not mapped");
    return *found;
  }

  // Gives the program's window the input focus, as clicking into it does.
  void focus_window() {
    x_->focus(window());
    ASSERT_TRUE(wait_until(
        [&] { return program().driver().execute("return document.hasFocus();") == true; }, 10s))
        << "the page never had the focus";
  }

  // The 0xRRGGBB colours the screen shows in a block of the page, given in
  // page coordinates (no scaling at 96 dpi: a CSS pixel is a screen pixel). Read
  // from the root window where the program's window lies: a window's own
  // image cannot be taken where it runs off the screen (a window resized
  // past the test screen); the block itself must be on it.
  std::vector<std::uint32_t> screen_pixels(int x, int y, int width, int height) {
    const WindowRect rect = program().driver().window_rect();
    return x_->screen_pixels(static_cast<std::int16_t>(rect.x + x),
                             static_cast<std::int16_t>(rect.y + y),
                             static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
  }

  // How many of the pixels shown inside the element's box are clearly
  // coloured (channels far apart): a colour emoji has many, a glyph drawn in
  // the text colour or an empty box has none.
  int coloured_pixels(const WireJson& box) {
    int coloured = 0;
    for (const std::uint32_t pixel :
         screen_pixels(static_cast<int>(box.at("left").get<double>()),
                       static_cast<int>(box.at("top").get<double>()),
                       static_cast<int>(box.at("width").get<double>()),
                       static_cast<int>(box.at("height").get<double>()))) {
      const int r = static_cast<int>(pixel >> 16 & 0xff);
      const int g = static_cast<int>(pixel >> 8 & 0xff);
      const int b = static_cast<int>(pixel & 0xff);
      if (std::max({r, g, b}) - std::min({r, g, b}) >= 60) ++coloured;
    }
    return coloured;
  }

  std::unique_ptr<XClient> x_;
};

TEST_F(LayoutTest, EveryViewFitsAtTheDefaultAndMinimumSizeEmojiAreColouredIndicatorsStep) {
  // The gate, as a first start shows it.
  page().wait_for_text(kNoticeHeading);
  expect_fits("the safety gate");
  // On the shortest window the notice keeps a real reading area.
  resize(kMinimum);
  const WireJson reading = program().driver().execute(kReadingArea);
  std::cout << "notice reading area at 360 x 500: " << reading << " px\n";
  EXPECT_GE(reading.get<int>(), 110) << "the notice's reading area at 360 x 500";

  page().tick_checkbox(kReadBox);
  page().tick_checkbox(kConditionsBox);
  ASSERT_TRUE(page().scroll_to_end_around(kNoticeHeading));
  ASSERT_TRUE(wait_until([&] { return page().button_enabled(kAgree); }, 5s));
  expect_fits("the safety gate, read and ticked");
  page().click_button(kAgree);

  // The tour, each slide.
  page().wait_for_button("Next");
  expect_fits("the tour's first slide");
  // The tour's title emoji, drawn in colour.
  const WireJson heading = program().driver().execute(R"js(
const h = [...document.querySelectorAll('h1, h2')].find((e) => e.textContent.includes('Your Brain, Your Context'));
h.scrollIntoView({block: 'center'});
const range = document.createRange();
range.selectNodeContents(h.firstChild);  // the emoji's own text node
const r = range.getBoundingClientRect();
return {left: r.left, top: r.top, width: r.width, height: r.height, text: h.textContent};
)js");
  const int tour_coloured = coloured_pixels(heading);
  std::cout << "tour emoji: " << tour_coloured << " coloured pixels in " << heading.dump() << "\n";
  EXPECT_GE(tour_coloured, 40) << "the tour's emoji is not drawn in colour";
  page().click_button("Next");
  page().wait_for_button("Back");
  expect_fits("the tour's second slide");
  page().click_button("Next");
  page().wait_for_button("Get Started");
  expect_fits("the tour's last slide");

  page().click_button("Get Started");

  // The main view, playing, with the window focused.
  page().wait_for_text("Max 25% for safety");
  page().wait_for_button("Pause");
  focus_window();
  expect_fits("the main view");
  resize(kDefault);

  const WireJson emoji = program().driver().execute(R"js(
const card = document.querySelector('[aria-label="Current context"]');
const glyph = [...card.querySelectorAll('span')].find((s) => /\p{Extended_Pictographic}/u.test(s.textContent) &&
  s.children.length === 0 && s.textContent.trim().length <= 3);
const r = glyph.getBoundingClientRect();
return {left: r.left, top: r.top, width: r.width, height: r.height, text: glyph.textContent};
)js");
  const int coloured = coloured_pixels(emoji);
  std::cout << "context emoji " << emoji.at("text").get<std::string>() << ": " << coloured
            << " coloured pixels in its " << emoji.at("width") << " x " << emoji.at("height")
            << " box\n";
  EXPECT_GE(coloured, 20) << "the context emoji is not drawn in colour: " << emoji.dump();

  // No CSS animation runs, yet the activity icon's pulse moves through
  // several values while the window is focused.
  const WireJson motion = program().driver().execute_async(R"js(
const done = arguments[arguments.length - 1];
const icon = document.querySelector('[aria-label="Current context"] svg');
const seen = new Set();
const timer = setInterval(() => seen.add(getComputedStyle(icon).opacity), 40);
setTimeout(() => { clearInterval(timer); done({animations: document.getAnimations().length, values: [...seen]}); }, 2100);
)js");
  std::cout << "pulse values seen over 2.1 s: " << motion.at("values").dump() << "\n";
  EXPECT_EQ(motion.at("animations"), 0) << "CSS animations run: " << motion.dump();
  EXPECT_GE(motion.at("values").size(), 6u) << motion.dump();

  // The other views.
  page().set_hash("#/settings");
  page().wait_for_text("Detection Interval");
  expect_fits("the settings view");

  page().set_hash("#/mappings");
  page().wait_for_button("Add");
  page().click_button("Add");
  page().wait_for_button("Save Mapping");
  program().driver().execute(R"js(
const band = document.querySelector('select[aria-label="Band"]');
band.value = 'Gamma';
band.dispatchEvent(new Event('change', {bubbles: true}));
)js");
  expect_fits("the mapping form");
  const WireJson pattern =
      page().driver().find_elements("css selector", "input[aria-label=\"Pattern\"]").at(0);
  program().driver().execute(R"js(
const input = arguments[0];
const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
set.call(input, 'a-rather-long-window-title-pattern-for-the-row');
input.dispatchEvent(new Event('input', {bubbles: true}));
)js",
                             WireJson::array({pattern}));
  page().click_button("Save Mapping");
  page().wait_for_text("a-rather-long-window-title-pattern-for-the-row");
  expect_fits("the mappings list");

  page().set_hash("#/account");
  page().wait_for_button("Sign in with Browser");
  expect_fits("the account view");
}

// A screen smaller than the window's minimum (as a page zoomed by the font
// DPI gets): the window opens at the screen's size and the page is shorter
// than 360 x 500. The notice keeps its reading area, the dialog scrolls as a
// whole, and the keyboard reads the notice, ticks both boxes and reaches both
// buttons, each scrolled into view, through to the stored acceptance.
TEST(LayoutOnASmallScreen, TheNoticeKeepsItsReadingAreaAndTheKeysReachEachControlInView) {
  constexpr WindowSize kSmall{280, 426};
  ProgramOptions options{.binary = LUMIVANE_PROGRAM_PATH, .args = {"--automation"}, .env = {}};
  options.screen = {kSmall.width, kSmall.height};
  ProgramSession program(std::move(options));
  program.wait_for_page();
  Page page(program.driver());
  page.wait_for_text("Safety First");
  ASSERT_EQ(program.driver().execute("return [innerWidth, innerHeight];"),
            WireJson::array({kSmall.width, kSmall.height}));

  const int reading = program.driver().execute(kReadingArea).get<int>();
  std::cout << "notice reading area at 280 x 426: " << reading << " px\n";
  EXPECT_GE(reading, 116) << "the notice's reading area at 280 x 426";
  EXPECT_TRUE(program.driver()
                  .execute("const d = document.querySelector('[role=\"dialog\"]');"
                           "return d.scrollHeight > d.clientHeight;")
                  .get<bool>())
      << "the dialog fits; scrolling it is not exercised";

  // The notice takes focus once it is drawn (on a loaded machine, after the
  // text shows); End reads it.
  const std::string notice_focused =
      "return document.activeElement.getAttribute('aria-label') === '" +
      std::string(kNoticeRegion) + "';";
  ASSERT_TRUE(wait_until([&] { return program.driver().execute(notice_focused) == true; }, 10s))
      << "the notice never took the focus";
  program.driver().press_keys({std::string(kKeyEnd)});
  WireJson focused;
  for (const auto& [control, tick] : {std::pair<std::string_view, bool>{kReadBox, true},
                                      {kConditionsBox, true},
                                      {"Disagree & Quit", false},
                                      {kAgree, false}}) {
    program.driver().press_keys({std::string(kKeyTab)});
    EXPECT_TRUE(wait_until(
        [&] {
          focused = program.driver().execute(kFocusedControl);
          return focused.at("name").get<std::string>().find(control) != std::string::npos &&
                 focused.at("shown") == true;
        },
        5s))
        << control << " is not focused in view: " << focused.dump();
    if (tick) program.driver().press_keys({std::string(kKeySpace)});
  }
  program.driver().press_keys({std::string(kKeyEnter)});
  page.wait_for_text_gone(kNoticeHeading);
  EXPECT_EQ(ProgramData(program.data_home()).pref("safety_warning_accepted"), "true");
}

}  // namespace
}  // namespace lumivane::test
