/*
 * Measures keyboard focus as the screen draws it. The constructor finds the mapped window, gives
 * it the X input focus, waits for the page to report focus and reads the theme's colour, so it
 * must succeed before any reading. tab_through and pointer_click move the focus through WebDriver.
 * They then sample the element's padded box from the X server through area_pixels. colour_pixels
 * counts the pixels within kChannelTolerance of that colour.
 */
#include "e2e/focus_probe.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/program_texts.h"
#include "e2e/waiting.h"

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;

// Tab presses that reach every control of a view.
constexpr int kTabRound = 40;
// How far outside the element's box its focus mark may be drawn.
constexpr int kMarkMargin = 6;
// Largest difference per channel that still counts as the focus colour: a
// solid mark is drawn in the colour itself, while the slider's fill and
// thumb border (plume-600, 16 levels of red away) and their blends with the
// white thumb stay outside it.
constexpr int kChannelTolerance = 3;
constexpr auto kPaintLimit = 5s;

// Compares only the red, green and blue bytes and ignores the top byte: 0x7a5af8 against 0x7d5af8
// differs by 3 in red and matches, while a difference of 4 would not.
bool near(std::uint32_t a, std::uint32_t b) {
  for (const int shift : {16, 8, 0}) {
    const int difference =
        static_cast<int>(a >> shift & 0xffU) - static_cast<int>(b >> shift & 0xffU);
    if (std::abs(difference) > kChannelTolerance) return false;
  }
  return true;
}

}  // namespace

FocusProbe::FocusProbe(ProgramSession& program)
    : x_(program.display_name()), driver_(program.driver()) {
  const std::optional<xcb_window_t> window = x_.viewable_top_level(kWindowManagerTitle);
  if (!window) throw std::runtime_error("the program's window is not mapped");
  window_ = *window;
  x_.focus(window_);
  // Tab presses sent later only move the page's focus once the document itself has it, so this
  // waits for the X focus to reach the page.
  if (!wait_until([&] { return driver_.execute("return document.hasFocus();") == true; }, 10s))
    throw std::runtime_error("the page never had the focus");

  const std::string theme = driver_
                                .execute(
                                    "return getComputedStyle(document.documentElement)"
                                    ".getPropertyValue('--color-plume-500').trim();")
                                .get<std::string>();
  // Only the six-digit "#rrggbb" form is accepted; a shorthand "#abc" or an rgb() value throws
  // here.
  if (theme.size() != 7 || theme[0] != '#')
    throw std::runtime_error("no focus colour in the page's theme: '" + theme + "'");
  // The six hex digits become 0xRRGGBB, the byte layout that near() shifts apart.
  colour_ = static_cast<std::uint32_t>(std::stoul(theme.substr(1), nullptr, 16));
}

bool FocusProbe::has_focus(std::string_view selector) {
  return driver_.execute("return document.activeElement === document.querySelector(arguments[0]);",
                         WireJson::array({std::string(selector)})) == true;
}

FocusProbe::Reading FocusProbe::tab_through(std::string_view selector) {
  // The focus is checked before each press, so an element that already has it gets no press; at
  // most kTabRound presses are sent.
  for (int press = 0; press < kTabRound && !has_focus(selector); ++press)
    driver_.press_keys({std::string(kKeyTab)});
  if (!has_focus(selector)) throw std::runtime_error("Tab never reached " + std::string(selector));

  Reading reading;
  std::vector<std::uint32_t> focused_area;
  // The wait's result is ignored; on timeout reading.focused keeps the count from the last sample.
  wait_until(
      [&] {
        focused_area = area_pixels(selector);
        return (reading.focused = colour_pixels(focused_area)) >= kMarkShown;
      },
      kPaintLimit);
  driver_.press_keys({std::string(kKeyTab)});
  // The focus is checked straight after one press, so a page where Tab leaves the focus in place
  // throws.
  if (has_focus(selector))
    throw std::runtime_error("Tab did not move on from " + std::string(selector));
  std::vector<std::uint32_t> unfocused_area;
  wait_until(
      [&] {
        unfocused_area = area_pixels(selector);
        return (reading.unfocused = colour_pixels(unfocused_area)) < kMarkShown;
      },
      kPaintLimit);
  // Pixels are compared one by one only when both captures have the same size; if the box moved or
  // was clamped differently, changed stays 0.
  if (focused_area.size() == unfocused_area.size())
    for (std::size_t i = 0; i < focused_area.size(); ++i)
      if (focused_area[i] != unfocused_area[i]) ++reading.changed;
  return reading;
}

int FocusProbe::pointer_click(std::string_view selector) {
  // The capture is taken before the click so the wait below can tell any repaint from the old
  // picture.
  const std::vector<std::uint32_t> before = area_pixels(selector);
  const std::vector<WireJson> found = driver_.find_elements("css selector", selector);
  if (found.size() != 1) throw std::runtime_error("not one element is " + std::string(selector));
  driver_.element_click(found[0]);
  if (!has_focus(selector))
    throw std::runtime_error("the click left " + std::string(selector) + " without the focus");
  // The whole vectors are compared, so a change in the area's size also counts as a change.
  if (!wait_until([&] { return area_pixels(selector) != before; }, kPaintLimit))
    throw std::runtime_error("the screen did not change where " + std::string(selector) +
                             " was clicked");
  return focus_pixels(selector);
}

int FocusProbe::focus_pixels(std::string_view selector) {
  return colour_pixels(area_pixels(selector));
}

int FocusProbe::colour_pixels(const std::vector<std::uint32_t>& pixels) const {
  return static_cast<int>(std::count_if(pixels.begin(), pixels.end(),
                                        [&](std::uint32_t rgb) { return near(rgb, colour_); }));
}

std::vector<std::uint32_t> FocusProbe::area_pixels(std::string_view selector) {
  const WireJson box = driver_.execute(
      "const el = document.querySelector(arguments[0]); if (!el) return null;"
      "const r = el.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];",
      WireJson::array({std::string(selector)}));
  if (!box.is_array()) throw std::runtime_error("nothing in the page is " + std::string(selector));
  const std::optional<XClient::Frame> frame = x_.frame(window_);
  if (!frame) throw std::runtime_error("the program's window has no frame");
  const auto [screen_width, screen_height] = x_.screen_size();
  // Root window coordinates of one side of the box moved `outward`, kept
  // within [low, high].
  const auto side = [&](std::size_t at, int origin, int outward, int low, int high) {
    // The box's fractional CSS coordinates are truncated toward zero: frame x 100, left 10.7 and
    // outward -6 give 104.
    return std::clamp(origin + static_cast<int>(box[at].get<double>()) + outward, low, high);
  };
  // The lower bound never drops below zero even for a window partly off the screen; right and
  // bottom use left and top as their lower bounds, so they can never fall before them.
  const int left = side(0, frame->x, -kMarkMargin, std::max(frame->x, 0), screen_width);
  const int top = side(1, frame->y, -kMarkMargin, std::max(frame->y, 0), screen_height);
  const int right =
      side(2, frame->x, kMarkMargin, left, std::min(frame->x + frame->width, screen_width));
  const int bottom =
      side(3, frame->y, kMarkMargin, top, std::min(frame->y + frame->height, screen_height));
  // A box lying wholly outside the window or screen yields no pixels, which colour_pixels counts
  // as 0.
  if (right <= left || bottom <= top) return {};
  return x_.screen_pixels(static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                          static_cast<std::uint16_t>(right - left),
                          static_cast<std::uint16_t>(bottom - top));
}

}  // namespace lumivane::test
