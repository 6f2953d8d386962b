// A later start handing its command line over, on a private session bus
// (dbus-daemon started by GLib's GTestDBus) where the test stands in for the
// running program: an owner of the name that answers the call GApplication
// makes, recording what it was sent, and one that holds the name and never
// answers (a stopped program).

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fixtures/xvfb_fixture.h"
#include "shell/gobject_ptr.h"
#include "shell/single_instance.h"
#include "support/c_deleter.h"

namespace lumivane::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kIdentifier = "com.orrinfieldatelier.lumivane";
constexpr const char* kObjectPath = "/com/orrinfieldatelier/lumivane";
constexpr const char* kOwnerXml = R"(<node>
  <interface name="org.gtk.Application">
    <method name="CommandLine">
      <arg type="o" name="path" direction="in"/>
      <arg type="aay" name="arguments" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
      <arg type="i" name="exit_status" direction="out"/>
    </method>
  </interface>
  <interface name="org.gtk.Actions">
    <method name="DescribeAll">
      <arg type="a{s(bgav)}" name="descriptions" direction="out"/>
    </method>
  </interface>
</node>)";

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

GVariant* call_bus(GDBusConnection* connection, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  CPtr<GError, g_error_free> owned(error);
  if (reply == nullptr) throw std::runtime_error(error->message);
  return reply;
}

// What the stand-in was handed.
struct Received {
  std::vector<std::string> args;
  std::optional<std::string> startup_id;
  std::optional<std::int64_t> launch_time_us;
};

// Owns the program's name on a connection of its own. An answering owner
// serves its objects from a thread with its own main context and answers the
// command line with `status`; a silent one never runs that context.
class StandIn {
 public:
  StandIn(bool answers, int status) : status_(status) {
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
    info_ = g_dbus_node_info_new_for_xml(kOwnerXml, nullptr);
    static const GDBusInterfaceVTable vtable{&StandIn::on_call, nullptr, nullptr, {}};
    for (int i = 0; i < 2; ++i)
      g_dbus_connection_register_object(connection_.get(), kObjectPath, info_->interfaces[i],
                                        &vtable, this, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    g_variant_unref(
        call_bus(connection_.get(), "RequestName", g_variant_new("(su)", kIdentifier, 4u)));
    loop_ = g_main_loop_new(context_, FALSE);
    if (answers) server_ = std::thread([this] { g_main_loop_run(loop_); });
  }

  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  ~StandIn() {
    g_variant_unref(call_bus(connection_.get(), "ReleaseName", g_variant_new("(s)", kIdentifier)));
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

  Received received() {
    const std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<StandIn*>(data);
    if (g_strcmp0(interface, "org.gtk.Actions") == 0 && g_strcmp0(method, "DescribeAll") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{s(bgav)})", nullptr));
      return;
    }
    const gchar* path = nullptr;
    GVariant* arguments = nullptr;
    GVariant* platform = nullptr;
    g_variant_get(parameters, "(&o@aay@a{sv})", &path, &arguments, &platform);
    Received got;
    const CPtr<const gchar*, g_free> strings(g_variant_get_bytestring_array(arguments, nullptr));
    for (const gchar* const* s = strings.get(); *s != nullptr; ++s) got.args.emplace_back(*s);
    const gchar* id = nullptr;
    if (g_variant_lookup(platform, "desktop-startup-id", "&s", &id) == TRUE) got.startup_id = id;
    gint64 launched = 0;
    if (g_variant_lookup(platform, "launch-time", "x", &launched) == TRUE)
      got.launch_time_us = launched;
    g_variant_unref(arguments);
    g_variant_unref(platform);
    {
      const std::lock_guard lock(self->mutex_);
      self->received_ = std::move(got);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", self->status_));
  }

  int status_;
  std::mutex mutex_;
  Received received_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  GObjectPtr<GDBusConnection> connection_;
  std::thread server_;
};

TEST(HandOver, SendsTheCommandLineStartupIdAndLaunchTimeAndEndsWithTheOwnersStatus) {
  StandIn owner(true, 7);
  const test::ScopedEnv startup("DESKTOP_STARTUP_ID", "panel/lumivane/1-0-host_TIME4242");
  const std::vector<std::string> args{"lumivane", "lumivane://open?n=1"};

  const std::int64_t before = g_get_real_time();
  const InstanceClaim claim = claim_instance(kIdentifier, args, 10s);
  const std::int64_t after = g_get_real_time();
  ASSERT_TRUE(std::holds_alternative<HandedOver>(claim)) << "index " << claim.index();
  EXPECT_EQ(std::get<HandedOver>(claim).status, 7);

  const Received got = owner.received();
  EXPECT_EQ(got.args, args);
  EXPECT_EQ(got.startup_id, "panel/lumivane/1-0-host_TIME4242");
  ASSERT_TRUE(got.launch_time_us.has_value());
  EXPECT_GE(*got.launch_time_us, before);
  EXPECT_LE(*got.launch_time_us, after);
}

TEST(HandOver, WithoutAStartupIdSendsNone) {
  StandIn owner(true, 0);
  const test::ScopedEnv startup("DESKTOP_STARTUP_ID", std::nullopt);
  const InstanceClaim claim =
      claim_instance(kIdentifier, std::vector<std::string>{"lumivane"}, 10s);
  ASSERT_TRUE(std::holds_alternative<HandedOver>(claim)) << "index " << claim.index();
  const Received got = owner.received();
  EXPECT_EQ(got.startup_id, std::nullopt);
  EXPECT_TRUE(got.launch_time_us.has_value());
}

TEST(HandOver, AnOwnerThatNeverAnswersIsGivenUpOnAtTheLimit) {
  StandIn owner(false, 0);
  const auto started = Clock::now();
  const InstanceClaim claim =
      claim_instance(kIdentifier, std::vector<std::string>{"lumivane"}, 500ms);
  const auto took = Clock::now() - started;
  ASSERT_TRUE(std::holds_alternative<HandOverFailed>(claim)) << "index " << claim.index();
  EXPECT_TRUE(std::get<HandOverFailed>(claim).timed_out);
  EXPECT_GE(took, 450ms);
  // Far below D-Bus's own 25 s call limit, which is what waiting on would hit.
  EXPECT_LT(took, 10s);
}

}  // namespace
}  // namespace lumivane::shell
