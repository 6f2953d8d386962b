// get_active_window against a real X server (Xvfb) on which the tests stage
// what a window manager and applications would have written.
#include "context/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "fixtures/xvfb_fixture.h"

namespace lumivane::context {
namespace {

using test::NamedProcess;
using test::ScopedEnv;
using test::XvfbServer;
using test::XWindowWriter;

// The exact failure text when the root window names no usable active window. Tests compare it
// whole.
constexpr const char* kNoActiveWindow = "No active window (root or empty)";
// The exact failure text when the front window belongs to this test process.
constexpr const char* kOwnWindow = "Own window is foreground";

// Gives a success as text in parentheses that no failure text can equal, so comparing it with a
// failure text fails and shows the window that was found.
std::string error_of(const std::expected<ActiveWindow, std::string>& result) {
  return result ? "(no failure: " + result->app_name + " / " + result->window_title + ")"
                : result.error();
}

// Either result as one text, so a mismatch shows what was found.
std::string shown(const std::expected<ActiveWindow, std::string>& result) {
  if (!result) return "failure: " + result.error();
  return "app=" + result->app_name + " title=" + result->window_title;
}

// Reads the whole file as raw bytes. It is used to check the kernel's trailing line break.
std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// With DISPLAY unset and with a display nobody serves, both failures carry the "X11: " prefix
// followed by more text, and each has different wording.
TEST(ProbeConnection, UnreachableDisplayIsAnX11Failure) {
  std::string unset_text;
  {
    const ScopedEnv display("DISPLAY", std::nullopt);
    unset_text = error_of(get_active_window());
  }
  std::string unserved_text;
  {
    // No server listens on a display number this high.
    const ScopedEnv display("DISPLAY", ":65531");
    unserved_text = error_of(get_active_window());
  }
  EXPECT_TRUE(unset_text.starts_with("X11: ")) << unset_text;
  EXPECT_TRUE(unserved_text.starts_with("X11: ")) << unserved_text;
  // More than five characters means something follows the "X11: " prefix.
  EXPECT_GT(unset_text.size(), 5u);
  EXPECT_NE(unset_text, unserved_text);
}

// Each test gets its own Xvfb server. The server is declared before the writer, so it is built
// first and its display name is ready when the writer connects.
class ProbeTest : public ::testing::Test {
 protected:
  // A window with the given titles made the active one; std::nullopt leaves
  // that property off the window.
  std::uint32_t active_window(std::optional<std::string> net_wm_name,
                              std::optional<std::string> wm_name = {},
                              const char* wm_name_type = "STRING") {
    // Creates the window, adds only the title properties given, then names it in the root's
    // _NET_ACTIVE_WINDOW. The id is returned so tests can add more properties.
    const std::uint32_t window = x.create_window();
    if (net_wm_name) x.set_net_wm_name(window, *net_wm_name);
    if (wm_name) x.set_wm_name(window, *wm_name, wm_name_type);
    x.set_active_window(window);
    return window;
  }

  XvfbServer server;
  XWindowWriter x{server.display_name()};
};

TEST_F(ProbeTest, ScreenTheServerLacksIsItsOwnX11Failure) {
  std::string unserved_text;
  {
    const ScopedEnv display("DISPLAY", ":65531");
    unserved_text = error_of(get_active_window());
  }
  // A valid active window exists, so the only fault left is the screen number.
  active_window("Editor");
  // The ".5" suffix asks for screen 5 of the test server. The failure must mention "screen" and
  // differ from the unreachable-display text.
  const ScopedEnv display("DISPLAY", server.display_name() + ".5");
  const std::string text = error_of(get_active_window());
  EXPECT_TRUE(text.starts_with("X11: ")) << text;
  EXPECT_NE(text.find("screen"), std::string::npos) << text;
  EXPECT_NE(text, unserved_text);
}

TEST_F(ProbeTest, RootWithoutUsableActiveWindowIsAFailure) {
  const std::uint32_t window = x.create_window();
  x.set_net_wm_name(window, "Editor");
  // The window id's four raw bytes, so the "format 8" case stores the right id with only the
  // format wrong.
  const std::uint32_t one[] = {window};
  const std::string four_bytes(reinterpret_cast<const char*>(one), sizeof one);

  struct Case {
    const char* name;
    void (*stage)(XWindowWriter&, std::uint32_t, const std::string&);
  };
  // Five bad stagings: no property, window 0, an empty list, the right id typed CARDINAL, and the
  // right id as 8-bit data. Each must give kNoActiveWindow.
  const Case cases[] = {
      {"absent",
       [](XWindowWriter& w, std::uint32_t, const std::string&) { w.remove_active_window(); }},
      {"desktop (0)",
       [](XWindowWriter& w, std::uint32_t, const std::string&) { w.set_active_window(0); }},
      {"empty",
       [](XWindowWriter& w, std::uint32_t, const std::string&) {
         w.set_property32(w.root(), "_NET_ACTIVE_WINDOW", "WINDOW", {});
       }},
      {"stored as CARDINAL",
       [](XWindowWriter& w, std::uint32_t id, const std::string&) {
         const std::uint32_t items[] = {id};
         w.set_property32(w.root(), "_NET_ACTIVE_WINDOW", "CARDINAL", items);
       }},
      {"format 8",
       [](XWindowWriter& w, std::uint32_t, const std::string& bytes) {
         w.set_property(w.root(), "_NET_ACTIVE_WINDOW", "WINDOW", bytes);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each staging overwrites the root property left by the previous case.
    c.stage(x, window, four_bytes);
    EXPECT_EQ(error_of(get_active_window()), kNoActiveWindow);
  }
  // The same window, properly announced, is found.
  x.set_active_window(window);
  // No pid is set, so the app name is "Unknown". Comparing the shown() texts prints both sides on
  // a mismatch.
  EXPECT_EQ(shown(get_active_window()), shown(ActiveWindow{"Unknown", "Editor"}));
}

TEST_F(ProbeTest, TitleComesFromNetWmNameWithWmNameOnlyAsFallback) {
  const std::string long_ascii(5000, 'a');
  // 4,095 ASCII bytes, then a two-byte character: the 4,096-byte cut splits it.
  const std::string split_at_cut = std::string(4095, 'b') + "\xC3\xA9" + "tail";
  struct Case {
    const char* name;
    std::optional<std::string> net_wm_name;
    std::optional<std::string> wm_name;
    const char* wm_name_type;
    std::string title;
  };
  // A valid _NET_WM_NAME wins. An absent or empty one gives "" with no fallback, and a long one is
  // cut to 4,096 bytes. When it is invalid, WM_NAME is used only if typed UTF8_STRING and valid; a
  // STRING-typed or absent WM_NAME gives "", and an invalid one gives "Unknown".
  const Case cases[] = {
      {"UTF-8 title", "Café — 東京.txt", "legacy", "UTF8_STRING", "Café — 東京.txt"},
      {"no _NET_WM_NAME", std::nullopt, "legacy", "UTF8_STRING", ""},
      {"empty _NET_WM_NAME", "", "legacy", "UTF8_STRING", ""},
      {"only the first 4,096 bytes", long_ascii, "legacy", "UTF8_STRING",
       long_ascii.substr(0, 4096)},
      {"cut inside a character", split_at_cut, "fallback", "UTF8_STRING", "fallback"},
      {"cut, WM_NAME of type STRING", split_at_cut, "fallback", "STRING", ""},
      {"cut, no WM_NAME", split_at_cut, std::nullopt, "UTF8_STRING", ""},
      {"neither is UTF-8", "bad \xFF", "worse \xFE", "UTF8_STRING", "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case makes a new window the active one. Earlier windows stay but are no longer named.
    active_window(c.net_wm_name, c.wm_name, c.wm_name_type);
    const auto result = get_active_window();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->window_title, c.title);
    EXPECT_EQ(result->app_name, "Unknown");
  }
}

// A _NET_WM_NAME of type STRING gives "" even though a UTF-8 WM_NAME exists, unlike the
// invalid-UTF-8 case, which falls back.
TEST_F(ProbeTest, NetWmNameOfAnotherTypeGivesTheEmptyTitle) {
  const std::uint32_t window = active_window(std::nullopt, "legacy", "UTF8_STRING");
  x.set_net_wm_name(window, "Latin title", "STRING");
  const auto result = get_active_window();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->window_title, "");
}

TEST_F(ProbeTest, VanishedWindowGivesUnknownForBoth) {
  const std::uint32_t window = active_window("Editor", "Editor", "UTF8_STRING");
  // The window's pid is set to this process's own pid.
  x.set_pid(window, static_cast<std::uint32_t>(::getpid()));
  // The result is Unknown for both rather than the own-window failure, which shows that neither
  // the pid nor the title of a window that no longer exists is used.
  x.destroy_window(window);  // _NET_ACTIVE_WINDOW still names it
  EXPECT_EQ(shown(get_active_window()), shown(ActiveWindow{"Unknown", "Unknown"}));
}

TEST_F(ProbeTest, AppNameIsTheOwnersTrimmedProcessName) {
  struct Case {
    std::string process_name;  // as given to the kernel
    std::string app_name;
  };
  // The name keeps its case and loses Unicode spaces at both ends. "abcdefghijklmn" is 14 bytes,
  // so the kernel's 15-byte limit keeps only 0xC3 of é, and the invalid result becomes "Unknown".
  const Case cases[] = {
      {"LvEditor", "LvEditor"},                      // as read, not lower-cased
      {"\xE2\x80\x83spaced\xE2\x80\x83", "spaced"},  // EM SPACE on both ends
      {"sixteen-bytes-xy", "sixteen-bytes-x"},       // the kernel keeps 15 bytes
      {"abcdefghijklmn\xC3\xA9", "Unknown"},         // and so splits this é
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.process_name);
    const NamedProcess owner(c.process_name);
    // The kernel ends the name with a line break; the probe drops it.
    ASSERT_TRUE(file_contents("/proc/" + std::to_string(owner.pid()) + "/comm").ends_with("\n"));
    const std::uint32_t window = active_window("Document");
    x.set_pid(window, static_cast<std::uint32_t>(owner.pid()));
    EXPECT_EQ(shown(get_active_window()), shown(ActiveWindow{c.app_name, "Document"}));
  }
}

TEST_F(ProbeTest, AppNameIsUnknownWithoutALivePid) {
  // With no _NET_WM_PID at all, the app name is "Unknown".
  const std::uint32_t window = active_window("Document");
  EXPECT_EQ(shown(get_active_window()), shown(ActiveWindow{"Unknown", "Document"}));

  NamedProcess ended("lv-ended");
  ended.end();
  // The pid of a process that has ended still gives "Unknown".
  x.set_pid(window, static_cast<std::uint32_t>(ended.pid()));
  EXPECT_EQ(shown(get_active_window()), shown(ActiveWindow{"Unknown", "Document"}));

  // A pid stored under another type is not asked for.
  const NamedProcess live("lv-live");
  const std::string pid_text = std::to_string(live.pid());
  // The pid's decimal text stored under type STRING is ignored; only the set_pid form on the next
  // check is read.
  x.set_property(window, "_NET_WM_PID", "STRING", pid_text);
  EXPECT_EQ(shown(get_active_window()), shown(ActiveWindow{"Unknown", "Document"}));
  x.set_pid(window, static_cast<std::uint32_t>(live.pid()));
  EXPECT_EQ(shown(get_active_window()), shown(ActiveWindow{"lv-live", "Document"}));
}

TEST_F(ProbeTest, OwnWindowInFrontIsAFailure) {
  // This program is x11_probe_test (short enough to be its whole process name).
  for (const char* title : {"x11_probe_test", "X11_PROBE_TEST", "X11_Probe_Test"}) {
    SCOPED_TRACE(title);
    active_window(title);
    EXPECT_EQ(error_of(get_active_window()), kOwnWindow);
  }

  const std::uint32_t by_pid = active_window("Some other title");
  // A matching pid alone is enough, whatever the title.
  x.set_pid(by_pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(error_of(get_active_window()), kOwnWindow);

  // Only the whole stem counts.
  active_window("x11_probe_test.cpp - Editor");
  // A title that only contains the stem is treated as an ordinary window.
  EXPECT_EQ(shown(get_active_window()),
            shown(ActiveWindow{"Unknown", "x11_probe_test.cpp - Editor"}));
}

}  // namespace
}  // namespace lumivane::context
