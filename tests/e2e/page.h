#pragma once
// The program's page as a person meets it, over WebDriver: texts that are
// shown, buttons found by their accessible name, tick boxes by the text of
// their label, and the page's bridge to the program.
//
//   Page page(program.driver());
//   page.wait_for_text("Safety First");
//   page.tick_checkbox("I have read and understood");
//   page.scroll_to_end_around("\u26A0\uFE0F Critical Safety Warning");
//   EXPECT_TRUE(page.button_enabled("I Agree \u2014 Continue"));
//   page.click_button("I Agree \u2014 Continue");
//   const InvokeAnswer status = page.invoke("get_safety_status");
//
// Texts are compared with their white space collapsed (runs of blanks and
// line breaks count as one space, ends trimmed). Elements are found through
// page script and clicked with WebDriver's element click, which scrolls the
// element into view and clicks its centre as a pointer would, so a button
// covered by an overlay cannot be clicked. Nothing here looks at class
// names. Failures are thrown (std::runtime_error) with what the page showed.
//
// Constructing a Page sets the session's script timeout to 120 s (a guard
// against hangs; page calls that take long, like many commands in a row,
// stay within it).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/webdriver_client.h"

namespace lumivane::test {

// A command's answer through the page's bridge: its JSON result, or the
// error text it was refused with.
struct InvokeAnswer {
  std::optional<WireJson> ok;
  std::optional<std::string> error;

  // The result; throws with the error text when the call failed.
  [[nodiscard]] const WireJson& value() const;
};

class Page {
 public:
  explicit Page(WebDriverClient& driver);

  WebDriverClient& driver() { return driver_; }

  // ---- texts ----
  // The page's rendered text (what innerText gives: hidden parts left out).
  std::string text();
  // Whether some rendered part of the page shows `text`.
  bool shows_text(std::string_view text);
  void wait_for_text(std::string_view text,
                     std::chrono::milliseconds limit = std::chrono::seconds(30));
  void wait_for_text_gone(std::string_view text,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

  // ---- buttons, by accessible name (aria-label, else their text), exact ----
  bool has_button(std::string_view name);
  // The one rendered button of that name; throws when there is none or more.
  WireJson button(std::string_view name);
  void wait_for_button(std::string_view name,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool button_enabled(std::string_view name);
  void click_button(std::string_view name);

  // ---- tick boxes, by their label's text (contained, not exact) ----
  // The one rendered check box (a checkbox input or role "checkbox") whose
  // label (its <label>, aria-label or aria-labelledby) contains the text.
  WireJson checkbox(std::string_view label_text);
  bool checkbox_checked(std::string_view label_text);
  // Clicks the box (its label when the box itself cannot take a click)
  // unless it is already ticked; throws when it does not end up ticked.
  void tick_checkbox(std::string_view label_text);

  // ---- layout ----
  // Scrolls the nearest scrolling ancestor of the element showing `text` to
  // its end and raises a scroll event there. False when no ancestor
  // overflows (all of it is shown without scrolling); throws when no element
  // shows the text.
  bool scroll_to_end_around(std::string_view text);
  // Whether the fixed layer that holds the element showing `text` covers the
  // whole window and lies on top at its corners and its centre.
  bool layer_covers_window(std::string_view text);

  // ---- texts that change soon after they appear (a countdown) ----
  // From now on, keeps the page's rendered text as it is at the first moment
  // `text` shows (a mutation observer in the page; at once when it shows
  // already).
  void record_first_sight(std::string_view text);
  // That text, once `text` has shown; throws when it has not within `limit`.
  std::string wait_for_first_sight(std::string_view text,
                                   std::chrono::milliseconds limit = std::chrono::seconds(30));

  // ---- routing and the program ----
  void set_hash(std::string_view hash);  // location.hash = hash
  // Calls a command through window.__LUMIVANE_IPC__.invoke.
  InvokeAnswer invoke(std::string_view cmd, const WireJson& args = WireJson::object());
  // Calls it `count` times in a row from the page, each after the previous
  // answer, and answers every answer in order.
  std::vector<InvokeAnswer> invoke_times(std::string_view cmd, int count,
                                         const WireJson& args = WireJson::object());

 private:
  // Polls `check` until true; throws `what` with the page's text when the
  // limit passes first.
  template <class Check>
  void wait_until(Check check, std::chrono::milliseconds limit, const std::string& what);

  WebDriverClient& driver_;
};

}  // namespace lumivane::test
