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
#include <string>
#include <variant>
#include <vector>

#include "fixtures/private_bus.h"
#include "fixtures/xvfb_fixture.h"  // ScopedEnv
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

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new test::PrivateBus);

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
  StandIn(bool answers, int status)
      : status_(status), service_(kIdentifier, kObjectPath, kOwnerXml, kVtable, this, answers) {}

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

  static constexpr GDBusInterfaceVTable kVtable{&StandIn::on_call, nullptr, nullptr, {}};

  int status_;
  std::mutex mutex_;
  Received received_;
  // Last: it serves calls into the members above until it goes.
  test::BusService service_;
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
