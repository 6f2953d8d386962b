#pragma once
// The shell's tray layer: a tray icon with a menu, on Linux an application
// indicator. The indicator library (libayatana-appindicator3 or its older
// name) is loaded at run time, so the program starts on systems without it
// installed until it actually builds a tray.
//
// Threading: main thread only, with the toolkit initialised. The handlers of
// a TraySpec are called on the main thread, from the toolkit's event loop.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/app_context.h"

// Declared as the toolkit declares them, so users of this header need no GTK
// include path.
typedef struct _GObject GObject;
typedef struct _GtkMenu GtkMenu;

namespace lumivane::shell {

// ---- menu model ------------------------------------------------------------

struct MenuEntry;

struct MenuItem {
  std::string id;  // handed to TraySpec::on_menu when the item is chosen
  std::string label;
  bool enabled = true;
  // Shown beside the label in the toolkit's accelerator syntax ("<Control>q").
  std::optional<std::string> accelerator;

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct MenuSeparator {
  friend bool operator==(const MenuSeparator&, const MenuSeparator&) = default;
};

struct Submenu {
  std::string label;
  std::vector<MenuEntry> items;

  friend bool operator==(const Submenu&, const Submenu&);
};

struct MenuEntry {
  std::variant<MenuItem, MenuSeparator, Submenu> value;

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

inline bool operator==(const Submenu& a, const Submenu& b) {
  return a.label == b.label && a.items == b.items;
}

// ---- icon events -----------------------------------------------------------

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  // Meaningful for Click and DoubleClick only.
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;
};

// ---- the tray --------------------------------------------------------------

struct TraySpec {
  WindowIcon icon;  // RGBA; its pixels are copied while the tray is built
  std::string tooltip;
  std::vector<MenuEntry> entries;
  std::function<void(std::string_view id)> on_menu;
  // An application indicator reports no clicks on its icon (it opens the
  // menu instead), so this is never called there; it is kept for trays that
  // do report them.
  std::function<void(const TrayIconEvent&)> on_icon;
};

// The file names tried, in order, when the indicator library is loaded.
inline constexpr std::string_view kIndicatorLibraryNames[] = {
    "libayatana-appindicator3.so.1",
    "libappindicator3.so.1",
    "libayatana-appindicator3.so",
    "libappindicator3.so",
};

// Whether a panel's tray is there to show an indicator right now: the
// StatusNotifier watcher (org.kde.StatusNotifierWatcher) is on the session
// bus and reports a host registered. False when the bus, the watcher or its
// answer is missing, or the answer takes longer than `timeout` (the call
// blocks the calling thread for at most that long; the watcher is never
// started on demand).
[[nodiscard]] bool status_notifier_host_registered(std::chrono::milliseconds timeout);

class TrayIcon {
 public:
  // Loads the indicator library (the first of `library_names` that loads),
  // writes the icon to a private temporary directory and shows the
  // indicator with its menu. Errors: no library loads, an entry or the icon
  // cannot be built.
  [[nodiscard]] static std::expected<std::unique_ptr<TrayIcon>, std::string> create(
      TraySpec spec, std::span<const std::string_view> library_names = kIndicatorLibraryNames);

  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  // Removes the indicator, its menu and the icon's directory.
  ~TrayIcon();

  // What the tray is made of, for tests and diagnostics.
  [[nodiscard]] GObject* indicator() const;
  [[nodiscard]] GtkMenu* menu() const;
  [[nodiscard]] const std::filesystem::path& icon_file() const;
  [[nodiscard]] const std::string& library_name() const;  // the file name that loaded

 private:
  struct Impl;
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumivane::shell
