// The shell's tray layer with the real indicator library and GTK on a private
// Xvfb. No session bus is reachable (DBUS_SESSION_BUS_ADDRESS names nothing),
// so the indicator is built but never registers with a panel: what is
// checked is what it was given.

#include "shell/tray_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/xvfb_fixture.h"
#include "tray/tray.h"

namespace lumivane::shell {
namespace {

// At 32 pixels, x*8 and y*8 reach at most 248 and 128+y at most 159, so every channel value fits
// in a byte without wrapping.
constexpr std::uint32_t kIconSize = 32;

// A pattern that tells rows, columns and channels apart.
std::vector<std::uint8_t> icon_pixels() {
  // Stored row by row at four bytes per pixel, 32*32*4 = 4096 bytes in all; each channel varies
  // differently, so a swapped axis or channel changes the bytes.
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < kIconSize; ++y) {
    for (std::uint32_t x = 0; x < kIconSize; ++x) {
      rgba.push_back(static_cast<std::uint8_t>(x * 8));
      rgba.push_back(static_cast<std::uint8_t>(y * 8));
      rgba.push_back(static_cast<std::uint8_t>(255 - x));
      rgba.push_back(static_cast<std::uint8_t>(128 + y));
    }
  }
  return rgba;
}

std::string string_property(GObject* object, const char* name) {
  gchar* raw = nullptr;
  // For a string property, g_object_get hands back a newly allocated copy that is freed below; a
  // null value becomes an empty string.
  g_object_get(object, name, &raw, nullptr);
  std::string value = raw != nullptr ? raw : "";
  g_free(raw);
  return value;
}

// The menu as text: items by label, "---" for separators, a submenu's items
// indented under its label; "(off)" after an insensitive item.
void describe(GtkWidget* menu, const std::string& indent, std::vector<std::string>& out) {
  // The list itself is newly allocated and freed at the end, but the widgets in it are not owned
  // here.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* at = children; at != nullptr; at = at->next) {
    auto* widget = GTK_WIDGET(at->data);
    // Separators are caught first so that only real menu items reach gtk_menu_item_get_label.
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      out.push_back(indent + "---");
      continue;
    }
    std::string line = indent + gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    if (!gtk_widget_get_sensitive(widget)) line += " (off)";
    out.push_back(line);
    // A submenu's items follow their parent's line, indented two more spaces per level.
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
      describe(sub, indent + "  ", out);
  }
  g_list_free(children);
}

// The item at `path` (child indexes, into submenus).
GtkMenuItem* item_at(GtkWidget* menu, std::vector<guint> path) {
  GtkWidget* current = menu;
  GtkWidget* found = nullptr;
  for (const guint index : path) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(current));
    found = GTK_WIDGET(g_list_nth_data(children, index));
    g_list_free(children);
    current = gtk_menu_item_get_submenu(GTK_MENU_ITEM(found));
  }
  return GTK_MENU_ITEM(found);
}

class TrayIconTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The display server has to start before gtk_init_check, and the session bus address points at
    // a path that does not exist so the indicator cannot reach a bus; teardown removes both in
    // reverse order.
    xvfb_ = new test::XvfbServer();
    bus_ = new test::ScopedEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete bus_;
    delete xvfb_;
  }

  // Selected menu ids are collected in chosen_ in the order they arrive; no icon handler is given.
  TraySpec spec(std::vector<MenuEntry> entries) {
    return TraySpec{
        .icon = {.width = kIconSize, .height = kIconSize, .rgba = pixels_},
        .tooltip = std::string(tray::kTooltip),
        .entries = std::move(entries),
        .on_menu = [this](std::string_view id) { chosen_.emplace_back(id); },
        .on_icon = {},
    };
  }

  static inline test::XvfbServer* xvfb_ = nullptr;
  static inline test::ScopedEnv* bus_ = nullptr;
  std::vector<std::uint8_t> pixels_ = icon_pixels();
  std::vector<std::string> chosen_;
};

TEST_F(TrayIconTest, BuildsTheIndicatorWithTheProgramMenu) {
  auto tray = TrayIcon::create(spec(tray::tray_menu_entries()));
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_EQ((*tray)->library_name(), "libayatana-appindicator3.so.1");

  std::vector<std::string> menu;
  describe(GTK_WIDGET((*tray)->menu()), "", menu);
  const std::vector<std::string> expected = {
      "LumiVane \xE2\x80\x94 Waiting...",
      "---",
      "\xE2\x96\xB6 Play/Pause",
      "Override Context",
      "  \xF0\x9F\xA7\xA0 Focus (Beta 15 Hz)",
      "  \xF0\x9F\x8C\x8A Relax (Alpha 10 Hz)",
      "  \xF0\x9F\x8E\xA8 Creative (Theta 6 Hz)",
      "  \xF0\x9F\x8C\x99 Sleep (Delta 2 Hz)",
      "  \xF0\x9F\x94\x87 Meeting-safe (Pause)",
      "  \xE2\x8F\xB9 Turn Off",
      "---",
      "\xE2\x9A\xA0\xEF\xB8\x8F I feel unwell \xE2\x80\x94 Stop now",
      "---",
      "\xE2\x9A\x99 Settings...",
      "---",
      "Quit LumiVane",
  };
  EXPECT_EQ(menu, expected);

  GObject* indicator = (*tray)->indicator();
  ASSERT_NE(indicator, nullptr);
  EXPECT_EQ(string_property(indicator, "status"), "Active");
  EXPECT_EQ(string_property(indicator, "title"), tray::kTooltip);
  const std::filesystem::path icon = (*tray)->icon_file();
  // The indicator is pointed at the written PNG by its name without the extension, looked up in
  // its own directory.
  EXPECT_EQ(string_property(indicator, "icon-name"), icon.stem().string());
  EXPECT_EQ(string_property(indicator, "icon-theme-path"), icon.parent_path().string());
}

TEST_F(TrayIconTest, ActivatingAnItemHandsItsIdToTheProgram) {
  auto tray = TrayIcon::create(spec(tray::tray_menu_entries()));
  ASSERT_TRUE(tray) << tray.error();
  GtkWidget* menu = GTK_WIDGET((*tray)->menu());

  // Index 9 of the top level is the tenth entry, Quit, after the four separators are counted.
  gtk_menu_item_activate(item_at(menu, {2}));     // Play/Pause
  gtk_menu_item_activate(item_at(menu, {3, 3}));  // Sleep, in the submenu
  gtk_menu_item_activate(item_at(menu, {9}));     // Quit

  EXPECT_EQ(chosen_, (std::vector<std::string>{"toggle", "override_sleep", "quit"}));
}

TEST_F(TrayIconTest, WritesTheIconAsPngAndRemovesItWithTheTray) {
  std::filesystem::path file;
  {
    auto tray = TrayIcon::create(spec({}));
    ASSERT_TRUE(tray) << tray.error();
    file = (*tray)->icon_file();
    EXPECT_EQ(file.extension(), ".png");

    GError* error = nullptr;
    GdkPixbuf* read = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_NE(read, nullptr) << error->message;
    ASSERT_EQ(gdk_pixbuf_get_width(read), static_cast<int>(kIconSize));
    ASSERT_EQ(gdk_pixbuf_get_height(read), static_cast<int>(kIconSize));
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(read));
    // The rowstride can be wider than width*4, so each row is copied separately and only its first
    // kIconSize*4 bytes are kept.
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(read));
    const guint8* bytes = gdk_pixbuf_read_pixels(read);
    std::vector<std::uint8_t> pixels;
    for (std::size_t y = 0; y < kIconSize; ++y)
      pixels.insert(pixels.end(), bytes + y * stride, bytes + y * stride + kIconSize * 4);
    g_object_unref(read);
    EXPECT_EQ(pixels, pixels_);
  }
  // Once the tray is destroyed, the directory that held the icon no longer exists.
  EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

TEST_F(TrayIconTest, ItemsKeepTheirStateAndAccelerator) {
  std::vector<MenuEntry> entries = {
      MenuEntry{MenuItem{.id = "a", .label = "Off", .enabled = false, .accelerator = std::nullopt}},
      MenuEntry{
          MenuItem{.id = "b", .label = "Keyed", .enabled = true, .accelerator = "<Control>q"}},
  };
  auto tray = TrayIcon::create(spec(std::move(entries)));
  ASSERT_TRUE(tray) << tray.error();
  std::vector<std::string> menu;
  describe(GTK_WIDGET((*tray)->menu()), "", menu);
  // A disabled item is built insensitive, so describe marks it "(off)".
  EXPECT_EQ(menu, (std::vector<std::string>{"Off (off)", "Keyed"}));

  // The menu item's child is an accel label, and the accelerator string is checked as the parsed
  // key and modifiers it holds.
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item_at(GTK_WIDGET((*tray)->menu()), {1})));
  guint key = 0;
  GdkModifierType mods{};
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_q));
  EXPECT_EQ(mods, GDK_CONTROL_MASK);
}

struct BadSpec {
  const char* name;
  std::vector<MenuEntry> entries;
  WindowIcon icon;
  const char* error;
};

TEST_F(TrayIconTest, RefusesWhatItCannotBuild) {
  // Sixteen bytes, against the 4096 that a 32 by 32 RGBA image needs.
  const std::vector<std::uint8_t> short_pixels(16, 0);
  const std::vector<BadSpec> cases = {
      {"bad accelerator",
       {MenuEntry{MenuItem{.id = "x", .label = "X", .enabled = true, .accelerator = "<Nope>"}}},
       {.width = kIconSize, .height = kIconSize, .rgba = pixels_},
       "invalid accelerator \"<Nope>\" for menu item x"},
      {"short icon",
       {},
       {.width = kIconSize, .height = kIconSize, .rgba = short_pixels},
       "the tray icon is not a complete RGBA image"},
      {"empty icon", {}, {}, "the tray icon is not a complete RGBA image"},
  };
  for (const BadSpec& c : cases) {
    // Each case starts from a valid spec and swaps in its own entries and icon.
    TraySpec bad = spec(c.entries);
    bad.icon = c.icon;
    auto tray = TrayIcon::create(std::move(bad));
    ASSERT_FALSE(tray) << c.name;
    EXPECT_EQ(tray.error(), c.error) << c.name;
  }
}

TEST(TrayIconLibrary, FailsWhenNoIndicatorLibraryLoads) {
  constexpr std::string_view kNames[] = {"liblumivane-no-such-indicator.so.1"};
  // With only a library name that cannot load, creation fails, and the error begins with fixed
  // text and names the library that was tried.
  auto tray = TrayIcon::create(TraySpec{}, kNames);
  ASSERT_FALSE(tray);
  EXPECT_TRUE(tray.error().starts_with("none of the indicator libraries could be loaded"))
      << tray.error();
  EXPECT_NE(tray.error().find("liblumivane-no-such-indicator.so.1"), std::string::npos)
      << tray.error();
}

}  // namespace
}  // namespace lumivane::shell
