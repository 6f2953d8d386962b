#pragma once
// A panel's side of the tray, for whole-program tests: owns
// org.kde.StatusNotifierWatcher on the private session bus, accepts the
// indicators that register with it, reads an indicator's menu over
// com.canonical.dbusmenu and activates an item the way a panel does (an
// "clicked" event sent over the bus). Nothing here calls into the program:
// every step crosses the bus, as with a real desktop.
//
//   std::unique_ptr<StatusNotifierHost> host;
//   ProgramOptions options{...};
//   options.before_start = [&](PrivateDesktop& desktop) {
//     host = std::make_unique<StatusNotifierHost>(desktop.bus_address());
//   };
//   ProgramSession program(std::move(options));
//   const auto item = host->wait_for_item();
//   host->click(item, "\u26A0\uFE0F I feel unwell \u2014 Stop now");
//
// Start the host before the program, so its indicator finds the watcher at
// once (one that appears later is found too, by the indicator's name
// watch). The host serves the bus on a thread of its own; its methods may be
// called from the test's thread. Failures are thrown (std::runtime_error).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::test {

class StatusNotifierHost {
 public:
  // An item as it registered: the connection that owns it and its object.
  struct Item {
    std::string bus_name;  // the registering connection's unique name
    std::string object_path;
    friend bool operator==(const Item&, const Item&) = default;
  };

  // One node of a menu layout as com.canonical.dbusmenu reports it.
  struct MenuNode {
    std::int32_t id = 0;
    std::string label;  // empty for the root and for separators
    std::string type;   // "separator" for separators, else empty ("standard")
    bool enabled = true;
    bool visible = true;
    std::vector<MenuNode> children;
  };

  // Connects to the bus at `bus_address`, exports the watcher and takes its
  // well-known name; throws when the name is taken or the bus unreachable.
  explicit StatusNotifierHost(const std::string& bus_address);
  StatusNotifierHost(const StatusNotifierHost&) = delete;
  StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;
  ~StatusNotifierHost();

  // The items registered and still on the bus, oldest first.
  [[nodiscard]] std::vector<Item> items() const;
  // Waits for an item (the newest one registered and still on the bus);
  // throws when none comes within `limit`.
  Item wait_for_item(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The process behind the item's connection.
  pid_t pid_of(const Item& item);

  // The item's Menu property: the object path of its dbusmenu.
  std::string menu_path(const Item& item);
  // The whole menu tree (GetLayout of the root, every level).
  MenuNode menu(const Item& item);
  // Waits until the item's menu has an entry with `label` (the menu may be
  // exported a moment after the item registers) and answers its id.
  std::int32_t wait_for_menu_entry(const Item& item, std::string_view label,
                                   std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Activates the entry as a panel does: AboutToShow on the root, then
  // Event(id, "clicked", 0, time).
  void click(const Item& item, std::int32_t id);
  // Finds the entry by its label (waiting for it as above) and clicks it.
  void click(const Item& item, std::string_view label);

  // What the host was asked so far ("RegisterStatusNotifierItem /path from
  // :1.5", property reads), for failure messages.
  [[nodiscard]] std::string journal() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The labels of a layout, one per line, submenus indented (for messages).
std::string describe(const StatusNotifierHost::MenuNode& node);
void PrintTo(const StatusNotifierHost::Item& item, std::ostream* out);

}  // namespace lumivane::test
