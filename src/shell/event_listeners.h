#pragma once
// The page's event listeners and the one script form that delivers an event
// to them. A listener is the page's callback id (from transformCallback) for
// one event name in one window; it lives until the page unlistens or its
// document goes away.
//
// Threading: main thread only.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::shell {

// window.__LUMIVANE_IPC__.runCallback(<handler>, {"event":…,"id":…,"payload":…}),
// built from serialised JSON only, never from text the page sent.
std::string run_callback_script(std::uint32_t handler, std::string_view event,
                                std::uint32_t event_id, const nlohmann::ordered_json& payload);

class EventListeners {
 public:
  struct Delivery {
    std::string window_label;
    std::string script;
  };

  // Registers the callback and returns the listener's event id.
  std::uint32_t listen(std::string window_label, std::string event, std::uint32_t handler);
  void unlisten(std::string_view window_label, std::string_view event, std::uint32_t event_id);
  // Drops every listener of the window: its new document has new callbacks.
  void clear_window(std::string_view window_label);

  // One script per listener of `event`, in the order they were registered.
  [[nodiscard]] std::vector<Delivery> deliveries(std::string_view event,
                                                 const nlohmann::ordered_json& payload) const;

 private:
  struct Listener {
    std::string window_label;
    std::string event;
    std::uint32_t handler;
    std::uint32_t id;
  };
  std::vector<Listener> listeners_;
  std::uint32_t next_id_ = 1;
};

}  // namespace lumivane::shell
