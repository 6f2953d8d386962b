#include "context/detector.h"

#include <re2/re2.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_table.h"
#include "support/text.h"

namespace lumivane::context {
namespace {

using enum ContextType;

struct PatternSource {
  const char* pattern;
  ContextType type;
};

// Tested in this order; the first that occurs anywhere in the title decides.
// Several expect "<app or browser name>: " and so match only titles that
// carry such text themselves.
constexpr std::array<PatternSource, 18> kTitlePatterns = {{
    {R"((?i)(zoom|Meet|Teams): .*(Meeting|Call))", Meeting},
    {R"((?i)Spotify:)", Music},
    {R"((?i)(Music|Tidal|VLC):)", Music},
    {R"((?i)(chrome|edge|firefox): .*(YouTube.*Music|lofi|playlist|meditation))", Music},
    {R"((?i)(chrome|edge|firefox): .*- YouTube)", PassiveWatch},
    {R"((?i)(chrome|edge|firefox): .*(Twitch|Netflix|Disney))", PassiveWatch},
    {R"((?i)(Code|Cursor|Terminal|iTerm2|kitty|Warp|Ghostty|JetBrains): )", Coding},
    {R"((?i)(chrome|edge|firefox): .*(GitHub|GitLab|Stack Overflow))", Coding},
    {R"((?i)(Xcode|Android Studio|Sublime|Emacs|Fleet): )", Coding},
    {R"((?i)(Notion|Obsidian|Word|Pages|LibreOffice|Scrivener|Typora|Craft): )", Writing},
    {R"((?i)(chrome|edge|firefox): .*(Google Docs|docs\.google|Medium|Substack))", Writing},
    {R"((?i)(Figma|Photoshop|Illustrator|Blender|After Effects|Premiere|DaVinci|InDesign|Lightroom): )",
     Creative},
    {R"((?i)(chrome|edge|firefox): .*(Figma|Canva|Photopea))", Creative},
    {R"((?i)(chrome|edge|firefox): .*(Gmail|mail\.google|Outlook))", Communication},
    {R"((?i)(Slack|Discord|Telegram|Signal|WhatsApp): )", Communication},
    {R"((?i)(Steam|EpicGames|Battle\.net): )", Gaming},
    {R"((?i)(Calm|Headspace|Insight Timer|Medito): )", Relaxation},
    {R"((?i)(Kindle|Reader|Pocket|Instapaper|Readwise): )", Writing},
}};

struct TitlePattern {
  std::unique_ptr<const RE2> regex;  // RE2 can be neither copied nor moved
  ContextType type;
};

// Compiled once: the list is fixed and RE2 objects are safe to share once
// built. UTF-8 mode (RE2's default) makes (?i) fold case over Unicode
// letters; titles that are not valid UTF-8 still match byte by byte, and
// never crash.
const std::vector<TitlePattern>& title_patterns() {
  static const std::vector<TitlePattern> patterns = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);  // a pattern that fails to compile is skipped silently
    std::vector<TitlePattern> compiled;
    compiled.reserve(kTitlePatterns.size());
    for (const PatternSource& source : kTitlePatterns) {
      auto regex = std::make_unique<const RE2>(source.pattern, options);
      if (regex->ok()) compiled.push_back({std::move(regex), source.type});
    }
    return compiled;
  }();
  return patterns;
}

struct LoweredName {
  std::string name;
  ContextType type;
};

// The table's names lower-cased once, in the table's own order. Rule 3 walks
// this list rather than app_map: the map holds the same names, but its
// visiting order is unspecified and may change between runs, and a title can
// contain names of two classes ("Minecraft" holds "Craft"). Walking the table
// makes the same input give the same answer every time, the earlier list
// winning.
const std::vector<LoweredName>& lowered_table() {
  static const std::vector<LoweredName> names = [] {
    std::vector<LoweredName> lowered;
    lowered.reserve(app_name_table().size());
    for (const AppEntry& entry : app_name_table()) {
      lowered.push_back({utf8_lower(entry.name), entry.type});
    }
    return lowered;
  }();
  return names;
}

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

std::optional<ContextType> by_exact_name(
    Locked<std::unordered_map<std::string, ContextType>>& app_map, std::string_view app_name) {
  const auto map = app_map.lock();
  if (const auto found = map->find(std::string(app_name)); found != map->end()) {
    return found->second;
  }
  return std::nullopt;
}

std::optional<ContextType> by_title_pattern(std::string_view title) {
  for (const TitlePattern& pattern : title_patterns()) {
    if (RE2::PartialMatch(title, *pattern.regex)) return pattern.type;
  }
  return std::nullopt;
}

std::optional<ContextType> by_contained_name(std::string_view lower_app,
                                             std::string_view lower_title) {
  for (const LoweredName& entry : lowered_table()) {
    if (contains(lower_app, entry.name) || contains(lower_title, entry.name)) return entry.type;
  }
  return std::nullopt;
}

ContextType by_time_of_day(std::string_view lower_app, std::string_view lower_title,
                           const Clock& clock) {
  const int hour = local_hour(clock.now());
  if (hour >= 6 && hour <= 21) return Ambient;
  // Late work and play keep the ambient sound rather than winding down.
  const bool night_exception = contains(lower_app, "terminal") || contains(lower_app, "code") ||
                               contains(lower_title, "github") ||
                               contains(lower_title, "pull request") ||
                               contains(lower_app, "steam") || contains(lower_app, "game");
  return night_exception ? Ambient : SleepPrep;
}

}  // namespace

ContextType classify(Locked<std::unordered_map<std::string, ContextType>>& app_map,
                     std::string_view app_name, std::string_view window_title, const Clock& clock) {
  if (const auto type = by_exact_name(app_map, app_name)) return *type;
  if (const auto type = by_title_pattern(window_title)) return *type;

  const std::string lower_app = utf8_lower(app_name);
  const std::string lower_title = utf8_lower(window_title);
  if (const auto type = by_contained_name(lower_app, lower_title)) return *type;
  return by_time_of_day(lower_app, lower_title, clock);
}

}  // namespace lumivane::context
