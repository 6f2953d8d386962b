#pragma once
// The preference, mapping and usage commands: thin layers over the storage
// routines that let the page read and change the user's data.
//
// Threading: main thread. Each takes the storage lock for its one routine and
// releases it before answering; no other lock is taken. Every error is
// SQLite's own text (or a column reader's), unchanged.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "storage/preferences.h"
#include "storage/records.h"
#include "storage/storage_state.h"
#include "support/time.h"

namespace lumivane::commands {

// Totals per context type, largest first, as get_usage_stats answers them.
struct UsageStats {
  std::vector<storage::UsageTotal> totals;
  friend bool operator==(const UsageStats&, const UsageStats&) = default;
};

// An array of [context type, total seconds] pairs in the order held.
nlohmann::ordered_json to_json(const UsageStats& stats);

// Every preference, each at its default unless a stored value is text that
// parses (a BLOB or ill-formed UTF-8 counts as the default); the
// volume and carrier as the player uses them (within the commands' bounds,
// the default for a value that is not finite).
std::expected<storage::UserPrefs, std::string> get_prefs(storage::StorageState& storage);

// Stores the pair as given, inserting the key or replacing its value. Keys
// nothing reads are kept too; a value that does not parse reads as the default.
std::expected<void, std::string> save_pref(std::string_view key, std::string_view value,
                                           storage::StorageState& storage);

// The mapping rules ordered by pattern type, then pattern. Every row is
// listed, a value that cannot be read in its neutral form; only a failing
// statement (a missing table, a locked database) fails the call.
std::expected<std::vector<storage::ContextMapping>, std::string> get_mappings(
    storage::StorageState& storage);

// Inserts the rule or updates the one with the same (pattern, pattern_type),
// which keeps its id; the mapping's own id is ignored.
std::expected<void, std::string> save_mapping(const storage::ContextMapping& mapping,
                                              storage::StorageState& storage);

// Removes the rule with this id; a missing id is not an error.
std::expected<void, std::string> delete_mapping(std::int64_t id, storage::StorageState& storage);

// Adds the record under a new id of the database's choosing.
std::expected<void, std::string> log_usage(const storage::UsageLog& log,
                                           storage::StorageState& storage);

// Totals of the rows stamped strictly after now − days × 86,400 seconds,
// computed with two's-complement wrap-around, so any `days` is accepted:
// 0 counts only rows after the present second, a negative value puts the
// cut-off in the future.
std::expected<UsageStats, std::string> get_usage_stats(std::int64_t days,
                                                       storage::StorageState& storage,
                                                       const Clock& clock = system_clock());

}  // namespace lumivane::commands
