/*
 * Keeps the page's event listeners in one list, in registration order, and turns an emitted event
 * into one delivery script per matching listener. listen assigns ids from a counter. unlisten and
 * clear_window remove entries. deliveries only reads the list and leaves sending each script to
 * its window to the caller.
 */
#include "shell/event_listeners.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace lumivane::shell {

std::string run_callback_script(std::uint32_t handler, std::string_view event,
                                std::uint32_t event_id, const nlohmann::ordered_json& payload) {
  // ordered_json keeps the keys in the order event, id, payload in the dumped text.
  const nlohmann::ordered_json data = {{"event", event}, {"id", event_id}, {"payload", payload}};
  // ASCII-only JSON is a valid script expression whatever the payload holds;
  // bytes that are not UTF-8 are replaced rather than thrown on.
  return fmt::format("window.__LUMIVANE_IPC__.runCallback({}, {});", handler,
                     data.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace));
}

std::uint32_t EventListeners::listen(std::string window_label, std::string event,
                                     std::uint32_t handler) {
  // Post-increment: the first listener gets 1, the next 2; an id freed by unlisten is not handed
  // out again.
  const std::uint32_t id = next_id_++;
  listeners_.push_back({std::move(window_label), std::move(event), handler, id});
  return id;
}

void EventListeners::unlisten(std::string_view window_label, std::string_view event,
                              std::uint32_t event_id) {
  // All three must match, so an id given with another window or event removes nothing.
  std::erase_if(listeners_, [&](const Listener& l) {
    return l.id == event_id && l.event == event && l.window_label == window_label;
  });
}

void EventListeners::clear_window(std::string_view window_label) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.window_label == window_label; });
}

std::vector<EventListeners::Delivery> EventListeners::deliveries(
    std::string_view event, const nlohmann::ordered_json& payload) const {
  std::vector<Delivery> out;
  for (const Listener& l : listeners_) {
    // Listeners in every window get the event; the label only says where the script runs.
    if (l.event == event)
      out.push_back({l.window_label, run_callback_script(l.handler, l.event, l.id, payload)});
  }
  return out;
}

}  // namespace lumivane::shell
