// The settings and mappings views in the program's real window, with the
// notice accepted and the tour done before the start: each control stores its
// preference in the real database, the Gamma band is enabled through both
// steps, mapping rules are added, replaced, switched off and deleted (one
// with a frequency past the float range is refused; one an earlier version
// stored with an infinite frequency is still switched off and deleted), and
// with "Minimize to system tray" off the window's close button ends the
// program. Before it all, the main view's detection logs a foreign window
// whose title holds a line feed and escape bytes as one escaped line of the
// log file. A selector's pop-up list, which the toolkit draws rather than the
// page, is opened with a real click over X and read back: dark, as the page.
// One start of the program carries the whole walk; each step reads the
// database (or the log file) back while the program runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/front_window.h"
#include "e2e/page.h"
#include "e2e/program_data.h"
#include "e2e/program_fixture.h"
#include "e2e/program_texts.h"
#include "e2e/waiting.h"
#include "e2e/x_client.h"
#include "support/c_deleter.h"

#ifndef LUMIVANE_PROGRAM_PATH
#error "LUMIVANE_PROGRAM_PATH must name the built program"
#endif

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

constexpr std::string_view kGammaSwitch = "Enable Gamma Band";
constexpr std::string_view kGammaConfirm = "I Understand \u2014 Enable Gamma";
constexpr std::string_view kGammaWarning =
    "\u26A0\uFE0F Gamma frequencies may cause headaches or anxiety. Confirm you understand the "
    "risks.";
constexpr std::string_view kGammaToast = "Gamma band enabled \u2014 use with caution";
constexpr std::string_view kNoMappings =
    "No custom mappings yet. Add one to override default behavior.";
constexpr std::string_view kRefusedMapping = "invalid args `mapping` for command `save_mapping`";
constexpr auto kStoredLimit = 10s;
// A title that would forge a log line of its own and clear the screen of
// whoever reads the log in a terminal, and the line the program writes for it.
constexpr std::string_view kForgingTitle =
    "Zo\u00EB\n[2026-01-01][00:00:00][lumivane_lib][INFO] forged\x1b[2J";
constexpr std::string_view kForgingTitleLogged =
    "[lumivane_lib::commands][INFO] [lumivane:audio] active window: app=editor, title=Zo\u00EB"
    R"(\n[2026-01-01][00:00:00][lumivane_lib][INFO] forged\u{1b}[2J)";

// Sets a range or text input, found by its accessible name, the way typing
// or dragging does: the element's own value setter, then an input event.
constexpr std::string_view kSetInput = R"js(
const [name, value] = arguments;
const input = [...document.querySelectorAll('input')].find((el) => el.getAttribute('aria-label') === name);
if (!input) return false;
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
input.dispatchEvent(new Event('input', {bubbles: true}));
return true;
)js";

class SettingsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramOptions options{.binary = LUMIVANE_PROGRAM_PATH, .args = {"--automation"}, .env = {}};
    options.before_start = [](PrivateDesktop& desktop) {
      ProgramData(desktop.data_home()).seed_prefs(kGateAndTourPassed);
    };
    program_ = std::make_unique<ProgramSession>(std::move(options));
    program_->wait_for_page();
    page_ = std::make_unique<Page>(program_->driver());
  }

  void TearDown() override {
    if (HasFailure() && program_) std::cerr << "program output:\n" << program_->logs();
    page_.reset();
    program_.reset();
  }

  Page& page() { return *page_; }
  WebDriverClient& driver() { return program_->driver(); }
  ProgramData data() const { return ProgramData(program_->data_home()); }

  void set_input(std::string_view name, std::string_view value) {
    ASSERT_EQ(driver().execute(kSetInput, WireJson::array({std::string(name), std::string(value)})),
              true)
        << "no input named " << name;
  }

  std::string input_value(std::string_view name) {
    return driver()
        .execute(
            "return [...document.querySelectorAll('input')]"
            ".find((el) => el.getAttribute('aria-label') === arguments[0])?.value ?? null;",
            WireJson::array({std::string(name)}))
        .get<std::string>();
  }

  // Clicks the entry with this text in the selector of that name, as a person picks it.
  void choose(std::string_view selector, std::string_view entry) {
    const auto options = driver().find_elements(
        "xpath", "//select[@aria-label='" + std::string(selector) +
                     "']/option[normalize-space(.)='" + std::string(entry) + "']");
    ASSERT_EQ(options.size(), 1u) << selector << ": " << entry;
    driver().element_click(options[0]);
  }

  std::string switch_state(std::string_view name) {
    return driver()
        .execute("return arguments[0].getAttribute('aria-checked');",
                 WireJson::array({page().button(name)}))
        .get<std::string>();
  }

  bool pref_stored(std::string_view key, std::string_view text) {
    return wait_until(
        [&] { return data().pref(key) == std::optional<std::string>(std::string(text)); });
  }

  std::vector<MappingRow> rows() { return data().context_mappings(); }

  // Opens the named selector's pop-up list with a real pointer click over X
  // (the toolkit draws the list in a window of its own), answers the mean
  // luminance (0-255) of the list's pixels on the screen, and closes it with
  // Escape.
  double popup_luminance(std::string_view selector) {
    XClient x(program_->display_name());
    const std::optional<xcb_window_t> window = x.viewable_top_level(kWindowManagerTitle);
    if (!window) throw std::runtime_error("no window titled LumiVane");
    const std::optional<XClient::Frame> frame = x.frame(*window);
    const WireJson centre = driver().execute(
        "const s = [...document.querySelectorAll('select')]"
        ".find((el) => el.getAttribute('aria-label') === arguments[0]);"
        "if (!s) return null; s.scrollIntoView({block: 'center'});"
        "const r = s.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];",
        WireJson::array({std::string(selector)}));
    if (!frame || !centre.is_array()) throw std::runtime_error("no selector to open");
    const int px = frame->x + static_cast<int>(centre[0].get<double>());
    const int py = frame->y + static_cast<int>(centre[1].get<double>());

    std::set<xcb_window_t> shown;
    for (const xcb_window_t w : x.top_levels())
      if (x.viewable(w)) shown.insert(w);
    const std::string click =
        "xdotool mousemove " + std::to_string(px) + " " + std::to_string(py) + " click 1";
    if (std::system(click.c_str()) != 0) throw std::runtime_error("xdotool failed: " + click);
    std::optional<xcb_window_t> popup;
    wait_until([&] {
      for (const xcb_window_t w : x.top_levels())
        if (!shown.contains(w) && x.viewable(w)) popup = w;
      return popup.has_value();
    });
    if (!popup) throw std::runtime_error("no pop-up list opened");
    std::this_thread::sleep_for(500ms);  // drawn after it is mapped

    const std::optional<XClient::Area> list = x.on_screen(*popup);
    if (!list) throw std::runtime_error("the pop-up list lies off the screen");
    const std::vector<std::uint32_t> pixels =
        x.pixels(*popup, list->x, list->y, list->width, list->height);
    double sum = 0;
    for (const std::uint32_t rgb : pixels) sum += luminance(rgb);

    if (std::system("xdotool key Escape") != 0) throw std::runtime_error("xdotool failed");
    if (!wait_until([&] { return !x.viewable(*popup); }))
      throw std::runtime_error("the pop-up list stays open");
    return pixels.empty() ? 255.0 : sum / static_cast<double>(pixels.size());
  }

  std::unique_ptr<ProgramSession> program_;
  std::unique_ptr<Page> page_;
};

TEST_F(SettingsViewTest, ControlsAndMappingActionsChangeTheDatabaseAndTheCloseButtonThenQuits) {
  // ---- main view: a foreign title with controls is logged as one escaped line ----
  {
    const FrontWindow editor(program_->display_name(), "editor", kForgingTitle);
    const std::filesystem::path log_file = data().dir() / "logs" / "LumiVane.log";
    ASSERT_TRUE(wait_until([&] { return read_file(log_file).find("forged") != std::string::npos; }))
        << "no detection logged the window in front";
    std::istringstream written(read_file(log_file));
    std::vector<std::string> forged;
    for (std::string line; std::getline(written, line);) {
      // Every line of the file is one of the program's own.
      EXPECT_TRUE(line.starts_with("[20") && line.find("][lumivane") == 21) << line;
      EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
      if (line.find("forged") != std::string::npos) forged.push_back(line.substr(22));
    }
    ASSERT_FALSE(forged.empty());
    for (const std::string& line : forged) EXPECT_EQ(line, kForgingTitleLogged);
  }

  // ---- settings: each control stores its text ----
  page().set_hash("#/settings");
  page().wait_for_text("Default Volume");
  for (const char* shown : {"10%", "200 Hz", "Every 3s"})
    EXPECT_TRUE(page().shows_text(shown)) << shown;

  set_input("Detection Interval", "12");
  EXPECT_TRUE(pref_stored("detection_interval_secs", "12"))
      << data().pref("detection_interval_secs").value_or("-");
  page().wait_for_text("Every 12s");

  set_input("Default Volume", "0.25");
  EXPECT_TRUE(pref_stored("volume", "0.25")) << data().pref("volume").value_or("-");
  page().wait_for_text("100%");

  set_input("Carrier Frequency", "150");
  EXPECT_TRUE(pref_stored("carrier_frequency", "150"))
      << data().pref("carrier_frequency").value_or("-");
  page().wait_for_text("150 Hz");
  EXPECT_TRUE(wait_until([&] {
    return page().invoke("get_status").value().at("carrier_frequency") == 150;
  })) << page().invoke("get_status").value().dump();

  page().click_button("Auto-start on login");
  EXPECT_TRUE(pref_stored("auto_start", "false"));
  page().click_button("Usage Telemetry");
  EXPECT_TRUE(pref_stored("telemetry_opt_in", "true"));

  // ---- Gamma: Cancel sends nothing; both steps enable it; off does nothing ----
  EXPECT_EQ(switch_state(kGammaSwitch), "false");
  page().click_button(kGammaSwitch);
  page().wait_for_text(kGammaWarning);
  page().click_button("Cancel");
  page().wait_for_button(kGammaSwitch);
  EXPECT_EQ(page().invoke("get_safety_status").value().at("gamma_confirmed"), false);

  page().click_button(kGammaSwitch);
  page().click_button(kGammaConfirm);
  page().wait_for_text(kGammaToast);
  const WireJson safety = page().invoke("get_safety_status").value();
  EXPECT_EQ(safety.at("gamma_enabled"), true) << safety.dump();
  EXPECT_EQ(safety.at("gamma_confirmed"), true) << safety.dump();
  EXPECT_EQ(data().pref("gamma_enabled"), "true");
  EXPECT_EQ(switch_state(kGammaSwitch), "true");
  page().click_button("Dismiss");  // the toast may lie over the switch
  page().click_button(kGammaSwitch);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(switch_state(kGammaSwitch), "true");
  EXPECT_FALSE(page().shows_text(kGammaWarning));

  // ---- mappings: a padded pattern is stored trimmed and shown ----
  page().click_button("Back");
  page().wait_for_text_gone("Default Volume");
  page().set_hash("#/mappings");
  page().wait_for_text(kNoMappings);

  page().click_button("Add");
  page().wait_for_text("New Mapping");
  // The toolkit's list of the band selector is drawn dark (its light variant
  // averages about 230 of 255; the dark one about 60).
  EXPECT_LT(popup_luminance("Band"), 100.0);
  set_input("Pattern", "  code  ");
  choose("Context", "\U0001F4BB Coding");
  choose("Band", "\u26A1 Beta (13\u201330 Hz)");
  EXPECT_EQ(input_value("Frequency"), "13");
  page().click_button("Save Mapping");
  ASSERT_TRUE(wait_until([&] { return rows().size() == 1; })) << "no mapping row stored";
  const MappingRow first = rows().at(0);
  EXPECT_EQ(first.pattern, "code");
  EXPECT_EQ(first.pattern_type, "app");
  EXPECT_EQ(first.context_type, "Coding");
  EXPECT_EQ(first.beat_type, "Beta");
  EXPECT_EQ(first.beat_frequency, 13.0);
  EXPECT_TRUE(first.enabled);
  page().wait_for_text("\U0001F4BB Coding \u2192 \u26A1 Beta 13 Hz");
  EXPECT_FALSE(page().shows_text("New Mapping"));

  // ---- the same pattern and type again replaces the row ----
  page().click_button("Add");
  EXPECT_EQ(input_value("Pattern"), "");
  set_input("Pattern", "code");
  choose("Context", "\U0001F4DE Meeting");
  choose("Band", "\U0001F9D8 Theta (4\u20138 Hz)");
  page().click_button("Save Mapping");
  ASSERT_TRUE(wait_until([&] { return !rows().empty() && rows().at(0).beat_type == "Theta"; }))
      << "the row was not replaced";
  const std::vector<MappingRow> replaced = rows();
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].id, first.id);
  EXPECT_EQ(replaced[0].context_type, "Meeting");
  EXPECT_EQ(replaced[0].beat_frequency, 4.0);
  page().wait_for_text("\U0001F4DE Meeting \u2192 \U0001F9D8 Theta 4 Hz");

  // ---- an emptied frequency is refused by the program and shown in a toast ----
  page().click_button("Add");
  set_input("Pattern", "editor");
  set_input("Frequency", "");
  page().click_button("Save Mapping");
  page().wait_for_text(kRefusedMapping);
  EXPECT_THAT(page().text(), HasSubstr("[lumivane:billing]"));
  EXPECT_TRUE(page().shows_text("New Mapping"));
  EXPECT_EQ(rows().size(), 1u);
  page().click_button("Dismiss");
  page().click_button("Cancel");

  // ---- the dot disables the rule, the trash button removes it ----
  page().click_button("Enabled");
  ASSERT_TRUE(wait_until([&] { return !rows().empty() && !rows().at(0).enabled; }))
      << "the rule stays enabled";
  page().wait_for_button("Disabled");
  EXPECT_EQ(rows().at(0).id, first.id);

  page().click_button("Delete mapping");
  ASSERT_TRUE(wait_until([&] { return rows().empty(); })) << "the rule was not deleted";
  page().wait_for_text(kNoMappings);

  // ---- a frequency past the float range is refused, nothing is stored ----
  page().click_button("Add");
  set_input("Pattern", "editor");
  set_input("Frequency", "1e39");
  page().click_button("Save Mapping");
  page().wait_for_text(std::string(kRefusedMapping) +
                       ": invalid value: floating point `1e39`, expected a finite f32");
  EXPECT_TRUE(rows().empty());
  page().click_button("Dismiss");
  page().click_button("Cancel");

  // ---- a rule an earlier version stored with an infinite frequency ----
  data().store_mapping({.pattern = "legacy",
                        .pattern_type = "app",
                        .context_type = "Coding",
                        .beat_type = "Beta",
                        .beat_frequency = std::numeric_limits<double>::infinity(),
                        .enabled = true});
  ASSERT_EQ(rows().size(), 1u);
  ASSERT_TRUE(std::isinf(rows().at(0).beat_frequency));
  page().click_button("Back");
  page().wait_for_text_gone(kNoMappings);
  page().set_hash("#/mappings");
  page().wait_for_text("\U0001F4BB Coding \u2192 \u26A1 Beta 0 Hz");
  page().click_button("Enabled");
  ASSERT_TRUE(wait_until([&] { return !rows().empty() && !rows().at(0).enabled; }))
      << "the old rule stays enabled";
  EXPECT_EQ(rows().at(0).beat_frequency, 0.0);
  page().wait_for_button("Disabled");
  page().click_button("Delete mapping");
  ASSERT_TRUE(wait_until([&] { return rows().empty(); })) << "the old rule was not deleted";
  page().wait_for_text(kNoMappings);

  // ---- settings again: loaded afresh from the database; minimize off, then close ----
  page().click_button("Back");
  page().set_hash("#/settings");
  page().wait_for_text("Default Volume");
  for (const char* shown : {"100%", "150 Hz", "Every 12s"})
    EXPECT_TRUE(page().shows_text(shown)) << shown;
  EXPECT_EQ(switch_state("Auto-start on login"), "false");
  EXPECT_EQ(switch_state("Usage Telemetry"), "true");
  EXPECT_EQ(switch_state(kGammaSwitch), "true");

  EXPECT_EQ(switch_state("Minimize to system tray"), "true");
  page().click_button("Minimize to system tray");
  ASSERT_TRUE(pref_stored("minimize_to_tray", "false"));

  // What a window manager does for the close button.
  XClient x(program_->display_name());
  const auto window = x.viewable_top_level(kWindowManagerTitle);
  ASSERT_TRUE(window) << "no window titled " << kWindowManagerTitle;
  x.request_close(*window);
  const std::optional<int> status = program_->wait_for_exit();
  ASSERT_TRUE(status.has_value()) << "the program still runs after the close button";
  EXPECT_EQ(*status, 0);
}

TEST_F(SettingsViewTest, AFailedReadShowsTheErrorWithBackAndTryAgainReadsAgainOnceTheLockIsGone) {
  page().wait_for_text("Mappings");  // the main view's links
  // Another program holds a write lock on the database while Settings opens.
  DatabaseWriteLock lock(data().database());
  page().set_hash("#/settings");
  page().wait_for_text("database is locked", 30s);
  EXPECT_TRUE(page().has_button("Back"));
  EXPECT_TRUE(page().has_button("Try again"));
  EXPECT_FALSE(page().shows_text("Default Volume"));

  lock.release();
  page().click_button("Try again");
  page().wait_for_text("Default Volume", 30s);
  EXPECT_FALSE(page().has_button("Try again"));
  EXPECT_FALSE(page().shows_text("database is locked"));

  page().click_button("Back");
  page().wait_for_text_gone("Default Volume");
}

}  // namespace
}  // namespace lumivane::test
