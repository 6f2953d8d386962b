#pragma once
// Keyboard focus as the screen shows it: a control reached by real Tab
// presses, its area on the screen read from the X server while it has the
// focus and after Tab has moved the focus on, counted in pixels of the
// page's focus colour (the theme's plume-500, read from the page).
//
//   FocusProbe probe(program);
//   const FocusProbe::Reading volume = probe.tab_through("input[aria-label='Volume']");
//   EXPECT_GE(volume.focused - volume.unfocused, FocusProbe::kMarkShown);
//   EXPECT_LT(probe.pointer_click("input[aria-label='Volume']"), FocusProbe::kMarkShown / 4);

#include <xcb/xcb.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "e2e/program_fixture.h"
#include "e2e/x_client.h"

namespace lumivane::test {

class FocusProbe {
 public:
  // At least this many pixels of the focus colour count as a focus mark
  // shown (a 2 px mark around the smallest control, the slider's thumb,
  // has 77 pixels drawn in the colour itself).
  static constexpr int kMarkShown = 40;

  // Gives the program's window the input focus, as clicking into it does
  // (a user's keys reach a focused window), and reads the page's focus
  // colour from its theme.
  explicit FocusProbe(ProgramSession& program);

  struct Reading {
    int focused = 0;    // pixels of the focus colour while focused
    int unfocused = 0;  // and after Tab moved on
    int changed = 0;    // pixels of the area that differ between the two
  };
  // Presses Tab until the element that `selector` (CSS) names has the focus
  // (throws when it does not within a round of the page), waits for its area
  // to show the focus mark, then presses Tab once more and waits for the
  // mark to go; answers the focus colour's pixels both times (a wait that
  // runs out answers what the screen shows then).
  Reading tab_through(std::string_view selector);

  // Clicks the element's centre as a pointer does (WebDriver's element
  // click), waits for its area on the screen to change (a slider's thumb
  // moves to the click) and answers the focus colour's pixels there then.
  // Throws when the click leaves the element without the focus.
  int pointer_click(std::string_view selector);

 private:
  // The pixels of the focus colour in the element's area now.
  int focus_pixels(std::string_view selector);
  // The screen's pixels in the element's area: its box and a few pixels
  // around it, where an outline is drawn, within the window and the screen.
  std::vector<std::uint32_t> area_pixels(std::string_view selector);
  [[nodiscard]] int colour_pixels(const std::vector<std::uint32_t>& pixels) const;
  bool has_focus(std::string_view selector);

  XClient x_;
  WebDriverClient& driver_;
  xcb_window_t window_ = 0;
  std::uint32_t colour_ = 0;
};

}  // namespace lumivane::test
