// The close handler of window "main" against a real SQLite file in a
// temporary directory, an in-memory application and a stand-in for the
// session bus's answer whether a tray host is there.

#include "lib/close_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "fixtures/log_capture.h"
#include "fixtures/recording_app.h"
#include "fixtures/temp_dir.h"
#include "storage/preferences.h"
#include "storage/storage_state.h"

namespace lumivane::app {
namespace {

using shell::WindowEvent;
using shell::WindowEventKind;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// These are the exact lines that LogCapture records for a hide into the tray and for an iconify
// when there is no tray host.
constexpr const char* kMinimizedLine = "[lumivane_lib][INFO] [lumivane:audio] Minimized to tray";
constexpr const char* kIconifiedLine =
    "[lumivane_lib][INFO] [lumivane:audio] No system tray to hide in: minimized to the taskbar";

// Each test gets a real database in dir_, owned by states_ through manage(), and a RecordingApp
// with a main window. storage_ is a raw pointer taken before the move, and it stays valid while
// states_ holds the storage.
class CloseHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::StorageState::open(dir_ / "lumivane.db");
    ASSERT_TRUE(opened) << opened.error();
    storage_ = opened->get();
    ASSERT_TRUE(states_.manage(std::move(*opened)));
    app_.add_main_window(true);
  }

  void store_minimize_to_tray(const char* value) {
    auto db = storage_->connection().lock();
    ASSERT_TRUE(storage::set_pref(*db, "minimize_to_tray", value));
  }

  void exec(const char* sql) {
    auto db = storage_->connection().lock();
    db->exec(sql);
  }

  // A close request as the window's close button makes it.
  WindowEvent request_close() {
    WindowEvent event(WindowEventKind::CloseRequested);
    // A fresh query is passed on each close. All of them count into the same tray_host_asked_.
    on_main_window_event(app_, states_, tray_host_query(), event);
    return event;
  }

  // Answers tray_host_ and counts the questions.
  TrayHostQuery tray_host_query() {
    return [this] {
      ++tray_host_asked_;
      return tray_host_;
    };
  }

  // dir_ is declared first, so it is destroyed last, after states_ has released the database file
  // inside it.
  test::TempDir dir_;
  commands::StateRegistry states_;
  storage::StorageState* storage_ = nullptr;
  test::RecordingApp app_;
  test::LogCapture logs_;
  bool tray_host_ = true;
  int tray_host_asked_ = 0;
};

struct PrefCase {
  std::string name;
  // An empty optional means the key is not stored at all, which is different from a stored empty
  // text.
  std::optional<const char*> stored;  // nothing: the key is not stored
  bool minimizes;
};

// PrintTo lets gtest print the case name instead of the struct's raw bytes.
void PrintTo(const PrefCase& c, std::ostream* os) { *os << c.name; }

class CloseHandlerPreference : public CloseHandler,
                               public ::testing::WithParamInterface<PrefCase> {};

TEST_P(CloseHandlerPreference, HidesOrLetsTheWindowClose) {
  const PrefCase& c = GetParam();
  if (c.stored) store_minimize_to_tray(*c.stored);

  const WindowEvent event = request_close();

  // The close is prevented exactly when the preference asks to minimize.
  EXPECT_EQ(event.close_prevented(), c.minimizes);
  if (c.minimizes) {
    EXPECT_THAT(app_.calls(), ElementsAre("get_window main", "hide"));
    EXPECT_FALSE(app_.main_window()->is_visible());
    EXPECT_THAT(logs_.messages(), ElementsAre(kMinimizedLine));
    // When the window is hidden, the tray host is asked exactly once.
    EXPECT_EQ(tray_host_asked_, 1);
  } else {
    EXPECT_THAT(app_.calls(), IsEmpty());
    EXPECT_TRUE(app_.main_window()->is_visible());
    EXPECT_THAT(logs_.messages(), Not(Contains(kMinimizedLine)));
    // A close that ends the program needs no tray: the bus is not asked.
    EXPECT_EQ(tray_host_asked_, 0);
  }
}

// Each case name becomes the suffix of its test name. Only the exact text "false" lets the window
// close.
INSTANTIATE_TEST_SUITE_P(MinimizeToTray, CloseHandlerPreference,
                         ::testing::Values(PrefCase{"not_stored", std::nullopt, true},
                                           PrefCase{"stored_true", "true", true},
                                           PrefCase{"stored_false", "false", false},
                                           // Anything but "false" reads as true.
                                           PrefCase{"stored_other_text", "FALSE", true}),
                         [](const auto& test_case) { return test_case.param.name; });

// Dropping the table makes the stored "false" unreadable. The handler then hides the window, as it
// does when the key is absent.
TEST_F(CloseHandler, HidesWhenThePreferencesCannotBeRead) {
  store_minimize_to_tray("false");
  exec("DROP TABLE user_prefs");

  const WindowEvent event = request_close();

  EXPECT_TRUE(event.close_prevented());
  EXPECT_THAT(app_.calls(), ElementsAre("get_window main", "hide"));
  EXPECT_THAT(logs_.messages(), ElementsAre(kMinimizedLine));
}

// Without a tray host, both a stored "true" and "FALSE" iconify the window. Each close asks the
// host once, which gives two questions.
TEST_F(CloseHandler, WithoutATrayHostIconifiesInsteadOfHiding) {
  tray_host_ = false;
  for (const char* stored : {"true", "FALSE"}) {
    store_minimize_to_tray(stored);
    const WindowEvent event = request_close();
    EXPECT_TRUE(event.close_prevented()) << stored;
  }

  // Iconified, never hidden: the window stays where the user finds it, and
  // the tray's line is not written.
  EXPECT_THAT(app_.calls(),
              ElementsAre("get_window main", "minimize", "get_window main", "minimize"));
  EXPECT_TRUE(app_.main_window()->is_visible());
  EXPECT_THAT(logs_.messages(), ElementsAre(kIconifiedLine, kIconifiedLine));
  EXPECT_EQ(tray_host_asked_, 2);
}

// The answer is not cached. Each close follows the host's current state, so hide, minimize and
// hide alternate with it.
TEST_F(CloseHandler, AsksForTheTrayHostAtEachClose) {
  // The host may come or go while the program runs (a panel restarted).
  for (const bool host : {true, false, true}) {
    tray_host_ = host;
    EXPECT_TRUE(request_close().close_prevented());
  }
  EXPECT_THAT(app_.calls(), ElementsAre("get_window main", "hide", "get_window main", "minimize",
                                        "get_window main", "hide"));
  EXPECT_THAT(logs_.messages(), ElementsAre(kMinimizedLine, kIconifiedLine, kMinimizedLine));
  EXPECT_EQ(tray_host_asked_, 3);
}

// The windowless app still records its get_window lookup. Because neither the tray host nor the
// log is touched, the window lookup comes before the tray question.
TEST_F(CloseHandler, WithoutMainWindowOnlyPreventsTheClose) {
  test::RecordingApp windowless;
  WindowEvent event(WindowEventKind::CloseRequested);

  on_main_window_event(windowless, states_, tray_host_query(), event);

  EXPECT_TRUE(event.close_prevented());
  EXPECT_THAT(windowless.calls(), ElementsAre("get_window main"));
  EXPECT_THAT(logs_.messages(), IsEmpty());
  EXPECT_EQ(tray_host_asked_, 0);
}

// Destroyed, Focused and Unfocused leave the event alone. None of them looks up a window, writes a
// log line or asks the tray host.
TEST_F(CloseHandler, IgnoresEveryOtherWindowEvent) {
  for (const WindowEventKind kind :
       {WindowEventKind::Destroyed, WindowEventKind::Focused, WindowEventKind::Unfocused}) {
    WindowEvent event(kind);
    on_main_window_event(app_, states_, tray_host_query(), event);
    EXPECT_FALSE(event.close_prevented());
  }
  EXPECT_THAT(app_.calls(), IsEmpty());
  EXPECT_THAT(logs_.messages(), IsEmpty());
  EXPECT_EQ(tray_host_asked_, 0);
}

}  // namespace
}  // namespace lumivane::app
