#include "context/context_types.h"

#include <cstddef>

#include "context/app_table.h"

namespace lumivane::context {

namespace {

constexpr std::array<std::string_view, kAllContextTypes.size()> kNames = {
    "Coding",     "Writing", "Creative", "PassiveWatch", "Communication", "Meeting",
    "Relaxation", "Music",   "Idle",     "SleepPrep",    "Gaming",        "Ambient",
};

}  // namespace

std::string_view context_type_name(ContextType type) {
  return kNames[static_cast<std::size_t>(type)];
}

std::optional<ContextType> parse_context_type(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return kAllContextTypes[i];
  }
  return std::nullopt;
}

nlohmann::ordered_json to_json(const DetectedContext& context) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["context_type"] = context_type_name(context.context_type);
  out["app_name"] = context.app_name;
  out["window_title"] = context.window_title;
  out["url"] = context.url ? nlohmann::ordered_json(*context.url) : nlohmann::ordered_json(nullptr);
  out["detected_at"] = context.detected_at;
  return out;
}

ContextDetector::ContextDetector(const Clock& clock)
    : last_active_ms(clock.now_ms()), app_map(build_app_map()) {}

ContextState::ContextState(const Clock& clock)
    : browser_url(std::make_shared<Locked<std::optional<std::string>>>()),
      detector(std::in_place, clock) {}

}  // namespace lumivane::context
