#pragma once
// The values that context detection produces and keeps: the kind of activity,
// one detection result, and the detector's shared state.
//
// Threading: every user runs on the main thread. Lock order is the detector
// lock (ContextState::detector) first, then at most one field lock at a time,
// each released at once.

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/locked.h"
#include "support/time.h"

namespace lumivane::context {

// The kind of activity. The numeric order is fixed: other parts of the
// program (status record, menus) list the values in this order.
enum class ContextType : std::uint8_t {
  Coding,
  Writing,
  Creative,
  PassiveWatch,
  Communication,
  Meeting,
  Relaxation,
  Music,
  Idle,
  SleepPrep,
  Gaming,
  Ambient,
};

inline constexpr std::array<ContextType, 12> kAllContextTypes = {
    ContextType::Coding,       ContextType::Writing,       ContextType::Creative,
    ContextType::PassiveWatch, ContextType::Communication, ContextType::Meeting,
    ContextType::Relaxation,   ContextType::Music,         ContextType::Idle,
    ContextType::SleepPrep,    ContextType::Gaming,        ContextType::Ambient,
};

// The one written form of a value, used in JSON, logs and command answers.
std::string_view context_type_name(ContextType type);

// The value whose name is exactly `name` (case-sensitive, no trimming).
std::optional<ContextType> parse_context_type(std::string_view name);

// Fixed application names of records that do not come from a probed window.
inline constexpr std::string_view kUnknownAppName = "Unknown";
inline constexpr std::string_view kManualOverrideAppName = "Manual Override";
inline constexpr std::string_view kStartupAppName = "Startup";

// One detection result. A plain value: every holder keeps its own copy.
struct DetectedContext {
  ContextType context_type;
  std::string app_name;
  std::string window_title;  // may be empty
  std::optional<std::string> url;
  std::int64_t detected_at;  // ms since the Unix epoch, UTC

  friend bool operator==(const DetectedContext&, const DetectedContext&) = default;
};

// {"context_type","app_name","window_title","url","detected_at"} in this
// order; url is null when absent.
nlohmann::ordered_json to_json(const DetectedContext& context);

// The detector's state. Each field has a lock of its own, taken only while
// the owner (ContextState) holds the detector lock.
class ContextDetector {
 public:
  // last_active_ms starts at `clock`'s now, so the idle clock runs from the
  // moment the state is built rather than from the first tick.
  explicit ContextDetector(const Clock& clock = system_clock());

  // Written by ticks that end normally or with an override in force.
  Locked<std::optional<DetectedContext>> last_context;
  // Refreshed only by ticks that end normally; read by the idle rule.
  Locked<std::int64_t> last_active_ms;
  // Filled from the application-name table once; never written afterwards.
  Locked<std::unordered_map<std::string, ContextType>> app_map;
  Locked<std::optional<ContextType>> manual_override;
  // True exactly while manual_override is empty; only shown in the status.
  Locked<bool> auto_detect_enabled{true};
};

// The shared state object of context detection, built once at set-up.
class ContextState {
 public:
  explicit ContextState(const Clock& clock = system_clock());

  // Shared and separately locked; nothing in this program writes it, so it
  // stays empty and every record's url is null.
  std::shared_ptr<Locked<std::optional<std::string>>> browser_url;
  // The detector lock.
  Locked<ContextDetector> detector;
};

}  // namespace lumivane::context
