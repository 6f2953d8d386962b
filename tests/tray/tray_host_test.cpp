// Whether a panel's tray is there, asked of a private session bus
// (dbus-daemon started by GLib's GTestDBus) on which the test stands in for
// a panel's StatusNotifier watcher: absent, reporting a host or none, or
// holding the name without ever answering.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures/private_bus.h"
#include "shell/tray_icon.h"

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

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new test::PrivateBus);

// Owns the watcher's name on a connection of its own. An answering watcher
// serves its property from a thread with its own main context; a silent one
// never runs that context, so calls to it go unanswered.
class Watcher {
 public:
  enum class Answer { HostRegistered, NoHost, Never };

  explicit Watcher(Answer answer)
      : answer_(answer),
        service_(kWatcherName, "/StatusNotifierWatcher", kWatcherXml, kVtable, this,
                 answer != Answer::Never) {}

 private:
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GError**, gpointer data) {
    const auto* self = static_cast<Watcher*>(data);
    return g_variant_new_boolean(self->answer_ == Answer::HostRegistered ? TRUE : FALSE);
  }

  static constexpr GDBusInterfaceVTable kVtable{nullptr, &Watcher::get_property, nullptr, {}};

  Answer answer_;
  // Last: it serves calls into the member above until it goes.
  test::BusService service_;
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
