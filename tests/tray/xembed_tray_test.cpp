// Whether an XEmbed tray is on a window's screen, asked of a private X server
// (Xvfb) on which the test stands in for a panel's notification area: a
// client owning the screen's tray selection, then gone again.

#include "shell/xembed_tray.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>

#include "e2e/waiting.h"
#include "fixtures/xvfb_fixture.h"

namespace lumivane::shell {
namespace {

class XEmbedTray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = std::make_unique<test::XvfbServer>();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() { xvfb_.reset(); }

  void SetUp() override { window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL); }
  void TearDown() override { gtk_widget_destroy(window_); }

  [[nodiscard]] bool present() const { return xembed_tray_manager_present(GTK_WINDOW(window_)); }

  static inline std::unique_ptr<test::XvfbServer> xvfb_;
  GtkWidget* window_ = nullptr;
};

TEST_F(XEmbedTray, CountsOnlyAnOwnerOfTheWindowsScreensSelection) {
  EXPECT_FALSE(present());
  {
    test::XWindowWriter other_screen;
    other_screen.own_selection("_NET_SYSTEM_TRAY_S1");
    EXPECT_FALSE(present());
  }
  {
    test::XWindowWriter tray;
    tray.own_selection("_NET_SYSTEM_TRAY_S0");
    EXPECT_TRUE(present());
  }
  // The tray's client is gone, and with it the selection's owner: once the
  // server has handled the client's going, which it may do after the next
  // request of another client.
  EXPECT_TRUE(test::wait_until([this] { return !present(); }, std::chrono::seconds(5)));
}

TEST_F(XEmbedTray, NoWindowNoTray) { EXPECT_FALSE(xembed_tray_manager_present(nullptr)); }

}  // namespace
}  // namespace lumivane::shell
