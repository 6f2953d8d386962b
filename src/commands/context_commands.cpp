#include "commands/context_commands.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "context/detector.h"
#include "context/platform.h"
#include "support/debug_text.h"
#include "support/log.h"
#include "support/text.h"

namespace lumivane::commands {

namespace {

using context::ContextType;
using context::DetectedContext;

constexpr std::string_view kLogTarget = "lumivane_lib::commands";

// A tick more than this long after the last active one is judged idle.
constexpr std::int64_t kIdleAfterMs = 300'000;

// The words the override accepts, already lower-case. Idle is deliberately
// absent: it is only ever a verdict of the idle rule.
constexpr std::pair<std::string_view, ContextType> kOverrideWords[] = {
    {"coding", ContextType::Coding},
    {"writing", ContextType::Writing},
    {"creative", ContextType::Creative},
    {"video", ContextType::PassiveWatch},
    {"passivewatch", ContextType::PassiveWatch},
    {"comm", ContextType::Communication},
    {"email", ContextType::Communication},
    {"communication", ContextType::Communication},
    {"meeting", ContextType::Meeting},
    {"relax", ContextType::Relaxation},
    {"relaxation", ContextType::Relaxation},
    {"meditation", ContextType::Relaxation},
    {"music", ContextType::Music},
    {"sleep", ContextType::SleepPrep},
    {"sleepprep", ContextType::SleepPrep},
    {"game", ContextType::Gaming},
    {"gaming", ContextType::Gaming},
    {"ambient", ContextType::Ambient},
    {"default", ContextType::Ambient},
};

std::optional<ContextType> override_word(std::string_view lower_word) {
  for (const auto& [word, type] : kOverrideWords) {
    if (word == lower_word) return type;
  }
  return std::nullopt;
}

bool is_auto_word(std::string_view word) {
  constexpr std::string_view kAuto = "auto";
  if (word.size() != kAuto.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kAuto[i]) return false;
  }
  return true;
}

// An optional text the way the log shows it: None, or Some("…") with quotes,
// backslashes and control characters escaped so the line stays one line and
// the value's ends stay visible.
std::string debug_text(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  // Byte by byte: every byte from 0x80 up, UTF-8 or not, is shown as it is.
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (has_named_escape(byte) || byte < 0x20 || byte == 0x7F) {
      append_debug_escape(out, byte);
    } else {
      out += c;
    }
  }
  out += "\")";
  return out;
}

DetectedContext override_record(ContextType type, const Clock& clock) {
  return DetectedContext{type, std::string(context::kManualOverrideAppName), "", std::nullopt,
                         clock.now_ms()};
}

// Caller holds the detector lock.
void clear_override(context::ContextDetector& detector) {
  detector.manual_override.set(std::nullopt);
  detector.auto_detect_enabled.set(true);
}

}  // namespace

DetectedContext detect_context(audio::AudioState& audio, context::ContextState& state,
                               const Clock& clock) {
  const auto detector = state.detector.lock();

  const std::optional<std::string> browser_url = state.browser_url->get();
  log::info(kLogTarget, fmt::format("[lumivane:audio] detect_context called — browser_url={}",
                                    debug_text(browser_url)));

  std::string app_name(context::kUnknownAppName);
  std::string window_title(context::kUnknownAppName);
  if (auto window = context::get_active_window()) {
    app_name = std::move(window->app_name);
    window_title = std::move(window->window_title);
  } else {
    log::warn(kLogTarget, fmt::format("Could not detect active window: {}", window.error()));
  }
  // Both come from other programs; a title holding a line feed must not
  // write a second, forged line.
  log::info(kLogTarget,
            fmt::format("[lumivane:audio] active window: app={}, title={}",
                        escape_log_controls(app_name), escape_log_controls(window_title)));

  const std::int64_t stamp = clock.now_ms();
  // Probe and classification run even under an override, so the log shows
  // what is really in front on every tick.
  const ContextType type = context::classify(detector->app_map, app_name, window_title, clock);
  DetectedContext result{type, std::move(app_name), std::move(window_title), browser_url, stamp};

  // An override answers in place of the detected record and leaves the idle
  // clock alone: it is neither tested nor refreshed while the user forces a
  // context.
  if (const std::optional<ContextType> forced = detector->manual_override.get()) {
    DetectedContext record = override_record(*forced, clock);
    audio::update_beat_for_context(audio, record);
    detector->last_context.set(record);
    return record;
  }

  if (clock.now_ms() - detector->last_active_ms.get() > kIdleAfterMs) {
    result.context_type = ContextType::Idle;
    // An idle verdict restarts the idle clock at this tick. Without that, one
    // long gap would make every later tick idle and keep the program silent
    // until it restarts; this way the next tick is judged on its own gap.
    // last_context keeps the last active record for the status view.
    detector->last_active_ms.set(stamp);
    audio::update_beat_for_context(audio, result);
    return result;
  }

  detector->last_active_ms.set(clock.now_ms());
  audio::update_beat_for_context(audio, result);
  detector->last_context.set(result);
  return result;
}

std::expected<std::string, std::string> set_manual_override(std::string_view context_type,
                                                            audio::AudioState& audio,
                                                            context::ContextState& state,
                                                            const Clock& clock) {
  const auto detector = state.detector.lock();

  if (context_type.empty() || is_auto_word(context_type)) {
    clear_override(*detector);
    return std::string("auto");
  }

  // No trimming: " coding" is not a word of the table.
  const std::optional<ContextType> forced = override_word(utf8_lower(context_type));
  if (!forced) return std::unexpected(fmt::format("Unknown: {}", context_type));

  detector->manual_override.set(*forced);
  detector->auto_detect_enabled.set(false);
  // The sound follows the forced context at once; last_context waits for the
  // next tick, so the status shows the previous context beside the override.
  audio::update_beat_for_context(audio, override_record(*forced, clock));
  return std::string(context::context_type_name(*forced));
}

std::string resume_auto_detect(context::ContextState& state) {
  const auto detector = state.detector.lock();
  clear_override(*detector);
  return "auto";
}

}  // namespace lumivane::commands
