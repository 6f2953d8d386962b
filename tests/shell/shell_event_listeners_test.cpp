// The page's listeners: who gets an event, and what unlisten and a new
// document take away.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/event_listeners.h"

namespace lumivane::shell {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> scripts(const EventListeners& listeners, std::string_view event) {
  std::vector<std::string> out;
  for (const auto& d : listeners.deliveries(event, nullptr))
    out.push_back(d.window_label + " " + d.script);
  return out;
}

TEST(EventListeners, EveryListenerOfTheNameGetsItsOwnCall) {
  EventListeners listeners;
  const auto first = listeners.listen("main", "tray-toggle", 10);
  const auto second = listeners.listen("main", "tray-toggle", 11);
  listeners.listen("main", "navigate", 12);
  EXPECT_NE(first, second);

  EXPECT_THAT(
      scripts(listeners, "tray-toggle"),
      ElementsAre(
          R"(main window.__LUMIVANE_IPC__.runCallback(10, {"event":"tray-toggle","id":1,"payload":null});)",
          R"(main window.__LUMIVANE_IPC__.runCallback(11, {"event":"tray-toggle","id":2,"payload":null});)"));
  EXPECT_TRUE(scripts(listeners, "Tray-Toggle").empty()) << "names match exactly";
}

TEST(EventListeners, UnlistenTakesOnlyThatListener) {
  EventListeners listeners;
  const auto kept = listeners.listen("main", "navigate", 1);
  const auto dropped = listeners.listen("main", "navigate", 2);
  listeners.unlisten("main", "other-event", kept);  // wrong name: nothing goes
  listeners.unlisten("main", "navigate", dropped);

  EXPECT_THAT(scripts(listeners, "navigate"), ElementsAre(::testing::HasSubstr("runCallback(1, ")));
}

TEST(EventListeners, NewDocumentDropsItsWindowsListenersOnly) {
  EventListeners listeners;
  listeners.listen("main", "navigate", 1);
  listeners.listen("second", "navigate", 2);
  listeners.clear_window("main");

  EXPECT_THAT(scripts(listeners, "navigate"), ElementsAre(::testing::StartsWith("second ")));
}

}  // namespace
}  // namespace lumivane::shell
