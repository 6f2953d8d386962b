// Whether a panel's tray is there, asked of a private session bus
// (dbus-daemon started by GLib's GTestDBus) on which the test stands in for
// a panel's StatusNotifier watcher: absent, reporting a host or none, or
// holding the name without ever answering.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/gobject_ptr.h"
#include "shell/tray_icon.h"
#include "support/c_deleter.h"

namespace lumivane::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  </interface>
</node>)";

// A long limit for the answering watchers (they answer at once); the silent
// one is asked with a short one.
constexpr auto kGenerous = 10s;

// One private session bus for the whole suite: GLib's singleton connection to
// it is then the same for every test.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_.reset(g_test_dbus_new(G_TEST_DBUS_NONE));
    g_test_dbus_up(bus_.get());
  }
  void TearDown() override {
    g_test_dbus_down(bus_.get());
    bus_.reset();
  }
  static std::string address() { return g_test_dbus_get_bus_address(bus_.get()); }

 private:
  static inline GObjectPtr<GTestDBus> bus_;
};

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

GVariant* call(GDBusConnection* connection, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  CPtr<GError, g_error_free> owned(error);
  if (reply == nullptr) throw std::runtime_error(error->message);
  return reply;
}

// Owns the watcher's name on a connection of its own. An answering watcher
// serves its property from a thread with its own main context; a silent one
// never runs that context, so calls to it go unanswered.
class Watcher {
 public:
  enum class Answer { HostRegistered, NoHost, Never };

  explicit Watcher(Answer answer) : answer_(answer) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    connection_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        PrivateBus::address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    CPtr<GError, g_error_free> owned(error);
    if (!connection_) throw std::runtime_error(error->message);
    info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{nullptr, &Watcher::get_property, nullptr, {}};
    g_dbus_connection_register_object(connection_.get(), "/StatusNotifierWatcher",
                                      info_->interfaces[0], &vtable, this, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    g_variant_unref(
        call(connection_.get(), "RequestName", g_variant_new("(su)", kWatcherName, 4u)));
    loop_ = g_main_loop_new(context_, FALSE);
    if (answer_ != Answer::Never) server_ = std::thread([this] { g_main_loop_run(loop_); });
  }

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  ~Watcher() {
    // Released before the next test asks for the name again.
    g_variant_unref(call(connection_.get(), "ReleaseName", g_variant_new("(s)", kWatcherName)));
    if (server_.joinable()) {
      g_main_loop_quit(loop_);
      server_.join();
    }
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    connection_.reset();
    g_main_loop_unref(loop_);
    g_dbus_node_info_unref(info_);
    g_main_context_unref(context_);
  }

 private:
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GError**, gpointer data) {
    const auto* self = static_cast<Watcher*>(data);
    return g_variant_new_boolean(self->answer_ == Answer::HostRegistered ? TRUE : FALSE);
  }

  Answer answer_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  GObjectPtr<GDBusConnection> connection_;
  std::thread server_;
};

TEST(TrayHost, NoWatcherOnTheBusMeansNoHost) {
  EXPECT_FALSE(status_notifier_host_registered(kGenerous));
}

TEST(TrayHost, TheWatchersAnswerDecides) {
  {
    Watcher watcher(Watcher::Answer::HostRegistered);
    EXPECT_TRUE(status_notifier_host_registered(kGenerous));
  }
  {
    Watcher watcher(Watcher::Answer::NoHost);
    EXPECT_FALSE(status_notifier_host_registered(kGenerous));
  }
  // Gone again: no host.
  EXPECT_FALSE(status_notifier_host_registered(kGenerous));
}

TEST(TrayHost, AWatcherThatNeverAnswersCountsAsNone) {
  Watcher watcher(Watcher::Answer::Never);
  EXPECT_FALSE(status_notifier_host_registered(200ms));
}

}  // namespace
}  // namespace lumivane::shell
