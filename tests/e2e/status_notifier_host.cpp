/*
 * Plays the panel's side of the tray over D-Bus for tests. A private GLib main context, run on its
 * own thread, serves an exported watcher object. Its callbacks record every request in a journal
 * and keep the list of registered items, and the bus's name-owner signals remove items whose owner
 * has left. The test's thread reads that list and the journal under one mutex, and waits on a
 * condition variable that registration and removal notify. Calls to an item (its Menu property,
 * then dbusmenu AboutToShow, GetLayout and Event) go out synchronously from the test's thread over
 * the same connection. The constructor exports the object and subscribes before it starts the
 * thread and claims the watcher name.
 */
#include "e2e/status_notifier_host.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/c_deleter.h"

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// An item that registers by bus name alone lives at this path.
constexpr const char* kDefaultItemPath = "/StatusNotifierItem";
constexpr int kCallTimeoutMs = 10'000;

constexpr const char kWatcherXml[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

using VariantPtr = CPtr<GVariant, g_variant_unref>;

// Returns the GError's message and frees the error. A null error gives "unknown error", so callers
// may pass whatever a failed GLib call left and need not free it themselves.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// What a panel shows an item as: its bus name and path joined.
std::string service_text(const StatusNotifierHost::Item& item) {
  // For example, bus ":1.5" and path "/StatusNotifierItem" give ":1.5/StatusNotifierItem". The
  // same text is used in the signals and in RegisteredStatusNotifierItems.
  return item.bus_name + item.object_path;
}

// Recursively converts a dbusmenu layout tuple (id, property dict, children boxed as variants)
// into a MenuNode. A property missing from the dict keeps MenuNode's default. The "@" formats hand
// out new references, which the VariantPtrs release.
StatusNotifierHost::MenuNode parse_layout(GVariant* layout) {
  StatusNotifierHost::MenuNode node;
  GVariant* raw_props = nullptr;
  GVariant* raw_children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &node.id, &raw_props, &raw_children);
  const VariantPtr props(raw_props);
  const VariantPtr children(raw_children);
  const char* text = nullptr;
  // "&s" borrows from props, so the text is copied into the node before props is released on
  // return.
  if (g_variant_lookup(props.get(), "label", "&s", &text)) node.label = text;
  if (g_variant_lookup(props.get(), "type", "&s", &text)) node.type = text;
  gboolean flag = TRUE;
  if (g_variant_lookup(props.get(), "enabled", "b", &flag)) node.enabled = flag != FALSE;
  if (g_variant_lookup(props.get(), "visible", "b", &flag)) node.visible = flag != FALSE;
  GVariantIter iter;
  g_variant_iter_init(&iter, children.get());
  // Each child is a variant that wraps a layout tuple. Both the boxed value and the unwrapped one
  // are owned and released within each iteration, and the recursion goes as deep as the menu.
  while (GVariant* boxed = g_variant_iter_next_value(&iter)) {
    const VariantPtr held(boxed);
    const VariantPtr inner(g_variant_get_variant(boxed));
    node.children.push_back(parse_layout(inner.get()));
  }
  return node;
}

// Searches depth first, in preorder: a node is checked before its children, so the first match in
// tree order wins, and an empty label matches the root when it has none.
const StatusNotifierHost::MenuNode* find_label(const StatusNotifierHost::MenuNode& node,
                                               std::string_view label) {
  if (node.label == label) return &node;
  for (const auto& child : node.children)
    if (const auto* found = find_label(child, label)) return found;
  return nullptr;
}

// Prints only the children, not the node itself, one per line with two more spaces per level.
// Separators print as "---". For example, a root whose one child is "Quit" with id 3 yields "Quit
// [3]\n".
void describe_into(const StatusNotifierHost::MenuNode& node, const std::string& indent,
                   std::ostringstream& out) {
  for (const auto& child : node.children) {
    out << indent << (child.type == "separator" ? "---" : child.label) << " [" << child.id << "]\n";
    describe_into(child, indent + "  ", out);
  }
}

}  // namespace

std::string describe(const StatusNotifierHost::MenuNode& node) {
  std::ostringstream out;
  describe_into(node, "", out);
  return out.str();
}

void PrintTo(const StatusNotifierHost::Item& item, std::ostream* out) {
  *out << service_text(item);
}

// ---- the bus side ----------------------------------------------------------

struct StatusNotifierHost::Impl {
  // The host's own context. Bus callbacks are dispatched here rather than in the test thread's
  // default context.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusNodeInfo* node = nullptr;
  GDBusConnection* connection = nullptr;
  // Zero means not registered or not subscribed. The destructor checks this, because it also runs
  // when the constructor throws partway.
  guint registration = 0;
  guint owner_subscription = 0;
  std::thread thread;

  // Guards items and journal, which the callbacks write on the loop thread and the public methods
  // read on the test thread. It is mutable so that const readers can lock it.
  mutable std::mutex mutex;
  // Notified whenever items gains or loses entries; wait_for_item waits on it.
  std::condition_variable changed;
  std::vector<Item> items;
  std::vector<std::string> journal;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Unregisters, unsubscribes and closes the connection first, so that no new callback can reach
  // this Impl. Only then does it stop and join the loop thread and drop the references.
  ~Impl() {
    if (connection != nullptr) {
      if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
      if (owner_subscription != 0)
        g_dbus_connection_signal_unsubscribe(connection, owner_subscription);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
    }
    if (thread.joinable()) {
      // Quit from inside the loop: a quit sent before the loop runs would be lost.
      g_main_context_invoke(
          context,
          [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
          },
          loop);
      thread.join();
    }
    if (connection != nullptr) g_object_unref(connection);
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void note(std::string line) {
    std::lock_guard guard(mutex);
    journal.push_back(std::move(line));
  }

  // Broadcasts from the watcher path with no destination. A floating parameters variant is
  // consumed by the call.
  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherInterface, signal,
                                  parameters, nullptr);
  }

  // ---- watcher methods, on the host's thread ----

  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string name = method;
    const char* service = nullptr;
    // Both watcher methods take one string argument, so a single parse serves either.
    g_variant_get(parameters, "(&s)", &service);
    self->note(name + " " + service + " from " + sender);
    if (name == "RegisterStatusNotifierItem") {
      // The service is either an object path on the caller's connection or
      // a bus name whose item lives at the default path.
      Item item = service[0] == '/' ? Item{sender, service} : Item{service, kDefaultItemPath};
      {
        std::lock_guard guard(self->mutex);
        // A repeated registration is stored once, but the notification and signal below still fire
        // every time.
        if (std::ranges::find(self->items, item) == self->items.end()) self->items.push_back(item);
      }
      // Runs after the lock is released, so the woken waiter can take the mutex at once.
      self->changed.notify_all();
      self->emit("StatusNotifierItemRegistered", g_variant_new("(s)", service_text(item).c_str()));
    } else if (name == "RegisterStatusNotifierHost") {
      self->emit("StatusNotifierHostRegistered", nullptr);
    }
    // Both methods reply with an empty tuple.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar*,
                                   const gchar*, const gchar* property, GError** error,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string name = property;
    self->note("Get " + name + " from " + sender);
    // Lists the service texts in registration order, holding the lock until the builder is
    // finished.
    if (name == "RegisteredStatusNotifierItems") {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
      std::lock_guard guard(self->mutex);
      for (const Item& item : self->items)
        g_variant_builder_add(&builder, "s", service_text(item).c_str());
      return g_variant_builder_end(&builder);
    }
    // This host is the panel: one is always there.
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    // Returning null with the error set makes GDBus answer the caller with that error.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // An item goes with the connection that registered it.
  static void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    // The parameters are (name, old owner, new owner), and an empty new owner means the name left
    // the bus. Items keyed by a unique name go when their connection closes; items keyed by a
    // well-known name go when that name is released.
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (new_owner[0] != '\0') return;
    // Matches are copied out under the lock, and note and emit run only after the guard is
    // released, because note takes the same non-recursive mutex.
    std::vector<Item> gone;
    {
      std::lock_guard guard(self->mutex);
      for (const Item& item : self->items)
        if (item.bus_name == name) gone.push_back(item);
      std::erase_if(self->items, [&](const Item& item) { return item.bus_name == name; });
    }
    for (const Item& item : gone) {
      self->note("item gone: " + service_text(item));
      self->emit("StatusNotifierItemUnregistered",
                 g_variant_new("(s)", service_text(item).c_str()));
    }
    if (!gone.empty()) self->changed.notify_all();
  }

  // ---- calls to the item, from the test's thread ----

  VariantPtr call(const std::string& bus, const std::string& path, const char* interface,
                  const char* method, GVariant* parameters, const char* reply_type) {
    // Blocks for up to kCallTimeoutMs. GDBus checks the reply against reply_type and reports a
    // mismatch as an error. Any failure is thrown with the interface, method and destination in
    // its message.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, bus.c_str(), path.c_str(), interface, method, parameters,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr)
      throw std::runtime_error(std::string(interface) + "." + method + " on " + bus + path +
                               " failed: " + take_error(error));
    return VariantPtr(reply);
  }
};

StatusNotifierHost::StatusNotifierHost(const std::string& bus_address)
    : impl_(std::make_unique<Impl>()) {
  Impl& self = *impl_;
  GError* error = nullptr;
  // The XML declares one interface, so interfaces[0] below is the watcher interface.
  self.node = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
  if (self.node == nullptr) throw std::runtime_error("watcher interface: " + take_error(error));

  // Calls to the watcher and the bus's signals are delivered in the host's
  // own context, which its thread runs.
  g_main_context_push_thread_default(self.context);
  // The connection, the object registration and the signal subscription are all made while the
  // host's context is thread-default, so their deliveries land in that context. Popping it
  // afterwards restores the test thread's own default.
  self.connection = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (self.connection != nullptr) {
    static const GDBusInterfaceVTable vtable = {
        &Impl::on_method, &Impl::on_get_property, nullptr, {}};
    // &self is the callbacks' user data, so Impl must outlive the registration; the destructor
    // ensures this by unregistering first.
    self.registration = g_dbus_connection_register_object(
        self.connection, kWatcherPath, self.node->interfaces[0], &vtable, &self, nullptr, &error);
    if (self.registration != 0) {
      // The subscription has no arg0 filter, so it receives NameOwnerChanged for every name, and
      // the callback does the filtering.
      self.owner_subscription = g_dbus_connection_signal_subscribe(
          self.connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
          "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_name_owner_changed,
          &self, nullptr);
    }
  }
  g_main_context_pop_thread_default(self.context);
  // The throws come after the pop, so the thread-default stack stays balanced. The error belongs
  // to whichever step failed.
  if (self.connection == nullptr)
    throw std::runtime_error("cannot connect to the session bus " + bus_address + ": " +
                             take_error(error));
  if (self.registration == 0)
    throw std::runtime_error("cannot export the watcher: " + take_error(error));

  // The thread starts only once export and subscription are done. It captures a reference to
  // *impl_, whose address does not change.
  self.thread = std::thread([&self] { g_main_loop_run(self.loop); });

  // DBUS_NAME_FLAG_DO_NOT_QUEUE; 1 = DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER.
  const VariantPtr reply =
      self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", kWatcherName, 4u), "(u)");
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  // Any other answer means the host does not own the name, so items would register with another
  // watcher.
  if (answer != 1)
    throw std::runtime_error(std::string("the bus did not give ") + kWatcherName +
                             " to the host (RequestName answered " + std::to_string(answer) + ")");
  // Items that were already waiting for a watcher look for this signal.
  self.emit("StatusNotifierHostRegistered", nullptr);
}

StatusNotifierHost::~StatusNotifierHost() = default;

std::vector<StatusNotifierHost::Item> StatusNotifierHost::items() const {
  std::lock_guard guard(impl_->mutex);
  // Returns a copy, so callers need no lock.
  return impl_->items;
}

StatusNotifierHost::Item StatusNotifierHost::wait_for_item(std::chrono::milliseconds limit) {
  std::unique_lock guard(impl_->mutex);
  // The predicate is checked before waiting, so an item already present returns at once. The lock
  // is released before journal(), which locks the same mutex.
  if (!impl_->changed.wait_for(guard, limit, [&] { return !impl_->items.empty(); })) {
    guard.unlock();
    throw std::runtime_error("no StatusNotifierItem registered with the host; it was asked:\n" +
                             journal());
  }
  // The newest item still present: with items [A, B] this gives B, and once B's owner leaves, a
  // later call gives A.
  return impl_->items.back();
}

// Asks the bus daemon, which accepts a unique or a well-known name.
pid_t StatusNotifierHost::pid_of(const Item& item) {
  const VariantPtr reply =
      impl_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetConnectionUnixProcessID", g_variant_new("(s)", item.bus_name.c_str()), "(u)");
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return static_cast<pid_t>(pid);
}

// Reads Menu through org.freedesktop.DBus.Properties.Get, unwraps the variant and requires an
// object path.
std::string StatusNotifierHost::menu_path(const Item& item) {
  const VariantPtr reply =
      impl_->call(item.bus_name, item.object_path, "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", kItemInterface, "Menu"), "(v)");
  GVariant* raw = nullptr;
  g_variant_get(reply.get(), "(v)", &raw);
  const VariantPtr value(raw);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
    throw std::runtime_error("the item's Menu property is not an object path");
  return g_variant_get_string(value.get(), nullptr);
}

// Every call reads the menu path and the full layout afresh; nothing is cached.
StatusNotifierHost::MenuNode StatusNotifierHost::menu(const Item& item) {
  const std::string path = menu_path(item);
  // A panel announces that it opens the menu before it reads it.
  try {
    impl_->call(item.bus_name, path, kMenuInterface, "AboutToShow", g_variant_new("(i)", 0), "(b)");
  } catch (const std::runtime_error&) {
    // Optional for the menu's side; the layout decides.
  }
  // The arguments are parent 0 (the root), depth -1 (every level) and an empty property list,
  // which under dbusmenu asks for all properties. The array is null-terminated and empty.
  const char* all[] = {nullptr};
  const VariantPtr reply = impl_->call(item.bus_name, path, kMenuInterface, "GetLayout",
                                       g_variant_new("(ii^as)", 0, -1, all), "(u(ia{sv}av))");
  guint32 revision = 0;
  GVariant* raw = nullptr;
  g_variant_get(reply.get(), "(u@(ia{sv}av))", &revision, &raw);
  const VariantPtr layout(raw);
  return parse_layout(layout.get());
}

// Polls every 100 ms. A failed call counts as a miss, and its text or the last layout seen becomes
// the failure message. The deadline is checked after each attempt, so a zero limit still makes one
// attempt.
std::int32_t StatusNotifierHost::wait_for_menu_entry(const Item& item, std::string_view label,
                                                     std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string last;
  for (;;) {
    try {
      const MenuNode root = menu(item);
      if (const MenuNode* found = find_label(root, label)) return found->id;
      last = describe(root);
    } catch (const std::runtime_error& error) {
      last = error.what();
    }
    if (Clock::now() >= deadline)
      throw std::runtime_error("the item's menu has no entry \"" + std::string(label) +
                               "\"; last seen:\n" + last);
    std::this_thread::sleep_for(100ms);
  }
}

void StatusNotifierHost::click(const Item& item, std::int32_t id) {
  const std::string path = menu_path(item);
  // Seconds since the epoch, cut to 32 bits. The event data is int32 0, and the call must reply
  // with nothing.
  const auto timestamp = static_cast<guint32>(std::time(nullptr));
  impl_->call(item.bus_name, path, kMenuInterface, "Event",
              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), timestamp), "()");
}

void StatusNotifierHost::click(const Item& item, std::string_view label) {
  // Waits with the default limit of 30 seconds.
  click(item, wait_for_menu_entry(item, label));
}

std::string StatusNotifierHost::journal() const {
  std::lock_guard guard(impl_->mutex);
  std::string text;
  // Each line ends with a newline; the result is empty when nothing was asked.
  for (const std::string& line : impl_->journal) text += line + "\n";
  return text;
}

}  // namespace lumivane::test
