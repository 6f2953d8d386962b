#pragma once
// Activity classification: which kind of activity a foreground window stands
// for, from its process name, its title and the local time of day.
//
// Threading: main thread only, called inside the detector lock. classify
// takes the app_map lock itself, for the exact-name lookup only, and holds no
// lock while it matches title patterns.

#include <string>
#include <string_view>
#include <unordered_map>

#include "context/context_types.h"
#include "support/locked.h"
#include "support/time.h"

namespace lumivane::context {

// Tries four rules in order and the first answer wins:
//   1. the exact (case-sensitive) application name in `app_map`;
//   2. a fixed, ordered list of case-insensitive title patterns;
//   3. a table name contained in the lower-cased application name or title,
//      the table's first such name deciding;
//   4. the local hour of `clock`: Ambient by day (06-21), and at night
//      SleepPrep unless a night exception word keeps it Ambient.
// Never gives Idle and never fails; either text may be "Unknown" or not even
// valid UTF-8.
ContextType classify(Locked<std::unordered_map<std::string, ContextType>>& app_map,
                     std::string_view app_name, std::string_view window_title,
                     const Clock& clock = system_clock());

}  // namespace lumivane::context
