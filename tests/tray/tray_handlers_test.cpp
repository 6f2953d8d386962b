// The tray's menu and icon handlers against an in-memory application, and the
// menu the tray is built from.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/recording_app.h"
#include "tray/tray.h"

namespace lumivane::tray {
namespace {

using shell::MenuEntry;
using shell::MenuItem;
using shell::MenuSeparator;
using shell::MouseButton;
using shell::MouseButtonState;
using shell::Submenu;
using shell::TrayIconEvent;
using shell::TrayIconEventKind;
using test::RecordingApp;
using ::testing::ElementsAre;

// ---- menu handler ----------------------------------------------------------

enum class MainWindow { Visible, Hidden, Absent };

// One menu id run against one starting window state. calls is the complete ordered list the
// application must record, and name becomes the test's name.
struct MenuCase {
  std::string name;
  std::string id;
  MainWindow window;
  std::vector<std::string> calls;
  // Whether window "main" is visible afterwards (when it exists).
  bool visible_after = false;
};

// Makes gtest print just the case name for a failing parameter instead of the struct's raw bytes.
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class TrayMenuEvent : public ::testing::TestWithParam<MenuCase> {};

TEST_P(TrayMenuEvent, DoesWhatTheItemStandsFor) {
  const MenuCase& c = GetParam();
  RecordingApp app;
  // For Absent, add_main_window is never called, so get_window("main") finds nothing.
  if (c.window != MainWindow::Absent) app.add_main_window(c.window == MainWindow::Visible);

  on_tray_menu_event(app, c.id);

  // The whole list is compared, so an extra lookup, a missing step or a changed order all fail.
  EXPECT_EQ(app.calls(), c.calls);
  // Visibility is only checked when the window exists; for Absent cases visible_after keeps its
  // default and is ignored.
  if (app.main_window() != nullptr) {
    EXPECT_EQ(app.main_window()->is_visible(), c.visible_after);
  }
}

// The full record when the handler looks for the window, finds none and stops there.
const std::vector<std::string> kLookup = {"get_window main"};

// Puts the window lookup in front of the given steps, since every handled id except quit starts
// with it.
std::vector<std::string> lookup_then(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "get_window main");
  return rest;
}

std::vector<MenuCase> menu_cases() {
  std::vector<MenuCase> cases = {
      // Quit never looks for the window and sends nothing.
      {"quit_window_visible", "quit", MainWindow::Visible, {"exit 0"}, true},
      {"quit_window_hidden", "quit", MainWindow::Hidden, {"exit 0"}, false},
      {"quit_no_window", "quit", MainWindow::Absent, {"exit 0"}},
      // The window is shown and focused before the event goes out.
      {"toggle_window_hidden", "toggle", MainWindow::Hidden,
       lookup_then({"show", "focus", "emit tray-toggle null"}), true},
      {"toggle_window_visible", "toggle", MainWindow::Visible,
       lookup_then({"show", "focus", "emit tray-toggle null"}), true},
      {"settings_window_hidden", "settings", MainWindow::Hidden,
       lookup_then({"show", "focus", "emit navigate \"/settings\""}), true},
      // These leave a hidden window hidden.
      {"discomfort_window_hidden", "discomfort", MainWindow::Hidden,
       lookup_then({"emit discomfort-stop null"}), false},
      {"override_focus", "override_focus", MainWindow::Hidden,
       lookup_then({"emit override-context \"Focus\""}), false},
      {"override_relax", "override_relax", MainWindow::Hidden,
       lookup_then({"emit override-context \"Relax\""}), false},
      {"override_creative", "override_creative", MainWindow::Hidden,
       lookup_then({"emit override-context \"Creative\""}), false},
      {"override_sleep", "override_sleep", MainWindow::Hidden,
       lookup_then({"emit override-context \"Sleep\""}), false},
      {"override_meeting", "override_meeting", MainWindow::Hidden,
       lookup_then({"emit override-context \"Meeting\""}), false},
      {"override_off", "override_off", MainWindow::Visible,
       lookup_then({"emit override-context \"Off\""}), true},
      // The label item and ids the menu does not have do nothing at all.
      {"context_label", "context_label", MainWindow::Hidden, {}, false},
      {"empty_id", "", MainWindow::Hidden, {}, false},
      {"id_in_other_case", "QUIT", MainWindow::Visible, {}, true},
      {"id_prefix", "override_", MainWindow::Hidden, {}, false},
      {"submenu_label", "Override Context", MainWindow::Hidden, {}, false},
  };
  // Without window "main" every item but quit does nothing beyond looking.
  for (const char* id : {"toggle", "settings", "discomfort", "override_focus", "override_relax",
                         "override_creative", "override_sleep", "override_meeting", "override_off"})
    cases.push_back({std::string(id) + "_no_window", id, MainWindow::Absent, kLookup});
  // The label item is ignored even without a window: unlike the ids above, it records no lookup at
  // all.
  cases.push_back({"context_label_no_window", "context_label", MainWindow::Absent, {}});
  return cases;
}

// Each case's name is used as its test name, so names must be unique and made only of letters,
// digits and underscores, as all of the names above are.
INSTANTIATE_TEST_SUITE_P(EveryId, TrayMenuEvent, ::testing::ValuesIn(menu_cases()),
                         [](const auto& test_case) { return test_case.param.name; });

// ---- icon handler ----------------------------------------------------------

struct IconCase {
  std::string name;
  TrayIconEvent event;
  bool visible_before;
  std::vector<std::string> calls;
};

void PrintTo(const IconCase& c, std::ostream* os) { *os << c.name; }

class TrayIconClick : public ::testing::TestWithParam<IconCase> {};

// Every case here starts with window "main" present; only its visibility varies.
TEST_P(TrayIconClick, TogglesTheWindowOnLeftRelease) {
  const IconCase& c = GetParam();
  RecordingApp app;
  app.add_main_window(c.visible_before);
  on_tray_icon_event(app, c.event);
  EXPECT_EQ(app.calls(), c.calls);
}

// The defaults give a plain left-button release, the only event the cases below expect to act on.
constexpr TrayIconEvent event(TrayIconEventKind kind, MouseButton button = MouseButton::Left,
                              MouseButtonState state = MouseButtonState::Up) {
  return {.kind = kind, .button = button, .state = state};
}

std::vector<IconCase> icon_cases() {
  using K = TrayIconEventKind;
  // A left release toggles the window: a visible one is only hidden with no focus call, while a
  // hidden one is shown and then focused.
  std::vector<IconCase> cases = {
      {"left_up_visible_hides", event(K::Click), true, lookup_then({"hide"})},
      {"left_up_hidden_shows", event(K::Click), false, lookup_then({"show", "focus"})},
  };
  // Each of these runs twice, once with the window visible and once hidden, and each time expects
  // nothing.
  const std::vector<std::pair<std::string, TrayIconEvent>> ignored = {
      {"left_down", event(K::Click, MouseButton::Left, MouseButtonState::Down)},
      {"right_up", event(K::Click, MouseButton::Right)},
      {"middle_up", event(K::Click, MouseButton::Middle)},
      {"right_down", event(K::Click, MouseButton::Right, MouseButtonState::Down)},
      {"double_left_up", event(K::DoubleClick)},
      {"enter", event(K::Enter)},
      {"move", event(K::Move)},
      {"leave", event(K::Leave)},
  };
  for (const auto& [name, e] : ignored) {
    // The expected list is empty, not just the lookup, so these events must be filtered out before
    // the handler asks for the window.
    cases.push_back({name + "_visible_ignored", e, true, {}});
    cases.push_back({name + "_hidden_ignored", e, false, {}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Events, TrayIconClick, ::testing::ValuesIn(icon_cases()),
                         [](const auto& test_case) { return test_case.param.name; });

// Without a window, a left release looks once and does nothing more.
TEST(TrayIconClick, LeftReleaseWithoutWindowDoesNothing) {
  RecordingApp app;
  on_tray_icon_event(app, event(TrayIconEventKind::Click));
  EXPECT_THAT(app.calls(), ElementsAre("get_window main"));
}

// ---- event helpers ---------------------------------------------------------

TEST(TrayEventHelpers, SendTextAsJsonStringAndUnitAsNull) {
  RecordingApp app;
  // The payload is serialised as a JSON string, so the quotes and the backslash come out escaped,
  // while a unit event's payload serialises as null.
  emit_text_event(app, "navigate", "a \"quoted\" \\ path");
  emit_unit_event(app, "tray-toggle");
  EXPECT_THAT(app.calls(),
              ElementsAre(R"(emit navigate "a \"quoted\" \\ path")", "emit tray-toggle null"));
}

TEST(TrayMainWindow, IsTheWindowLabelledMain) {
  RecordingApp app;
  // Each call of get_main_window records one lookup, which is why the list below holds two of
  // them.
  EXPECT_EQ(get_main_window(app), nullptr);
  app.add_main_window(true);
  EXPECT_EQ(get_main_window(app), app.main_window());
  EXPECT_THAT(app.calls(), ElementsAre("get_window main", "get_window main"));
}

// ---- the menu --------------------------------------------------------------

MenuEntry item(const char* id, const char* label) {
  return MenuEntry{
      MenuItem{.id = id, .label = label, .enabled = true, .accelerator = std::nullopt}};
}
MenuEntry separator() { return MenuEntry{MenuSeparator{}}; }

// The labels spelt out as UTF-8 bytes, independently of how the program
// writes them.
TEST(TrayMenu, IsTheTableInOrder) {
  // Ten entries, and the fourth is the Override Context submenu holding six items.
  const std::vector<MenuEntry> expected = {
      item("context_label", "LumiVane \xE2\x80\x94 Waiting..."),
      separator(),
      item("toggle", "\xE2\x96\xB6 Play/Pause"),
      MenuEntry{Submenu{
          .label = "Override Context",
          .items =
              {
                  item("override_focus", "\xF0\x9F\xA7\xA0 Focus (Beta 15 Hz)"),
                  item("override_relax", "\xF0\x9F\x8C\x8A Relax (Alpha 10 Hz)"),
                  item("override_creative", "\xF0\x9F\x8E\xA8 Creative (Theta 6 Hz)"),
                  item("override_sleep", "\xF0\x9F\x8C\x99 Sleep (Delta 2 Hz)"),
                  item("override_meeting", "\xF0\x9F\x94\x87 Meeting-safe (Pause)"),
                  item("override_off", "\xE2\x8F\xB9 Turn Off"),
              },
      }},
      separator(),
      item("discomfort", "\xE2\x9A\xA0\xEF\xB8\x8F I feel unwell \xE2\x80\x94 Stop now"),
      separator(),
      item("settings", "\xE2\x9A\x99 Settings..."),
      separator(),
      item("quit", "Quit LumiVane"),
  };
  const auto entries = tray_menu_entries();
  // This is asserted first so that a shorter list stops the test before the loop indexes past its
  // end.
  ASSERT_EQ(entries.size(), 10u);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(entries[i] == expected[i]) << "entry " << i + 1;
}

TEST(TrayMenu, TooltipIsExact) {
  EXPECT_EQ(kTooltip, "LumiVane \xE2\x80\x94 Context-Aware Binaural Beats");
}

}  // namespace
}  // namespace lumivane::tray
