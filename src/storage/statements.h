#pragma once
// Every SQL text the program runs, in one place. Each statement is one fixed
// text with numbered parameters; values are always bound, never spliced in.

#include <array>

namespace lumivane::storage::sql {

// The schema, run statement by statement at every open. IF NOT EXISTS keeps an
// existing database exactly as it is: no versions, no migrations.
inline constexpr char kCreateUserPrefs[] =
    "CREATE TABLE IF NOT EXISTS user_prefs (\n"
    "    key TEXT PRIMARY KEY,\n"
    "    value TEXT NOT NULL\n"
    ")";

inline constexpr char kCreateContextMappings[] =
    "CREATE TABLE IF NOT EXISTS context_mappings (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    pattern TEXT NOT NULL,\n"
    "    pattern_type TEXT NOT NULL DEFAULT 'app',\n"
    "    context_type TEXT NOT NULL,\n"
    "    beat_type TEXT NOT NULL,\n"
    "    beat_frequency REAL NOT NULL,\n"
    "    enabled INTEGER NOT NULL DEFAULT 1,\n"
    "    created_at INTEGER NOT NULL DEFAULT (unixepoch()),\n"
    "    UNIQUE(pattern, pattern_type)\n"
    ")";

inline constexpr char kCreateUsageLogs[] =
    "CREATE TABLE IF NOT EXISTS usage_logs (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    context_type TEXT NOT NULL,\n"
    "    beat_type TEXT NOT NULL,\n"
    "    app_name TEXT NOT NULL,\n"
    "    duration_secs INTEGER NOT NULL,\n"
    "    timestamp INTEGER NOT NULL DEFAULT (unixepoch())\n"
    ")";

inline constexpr char kCreateUsageTimestampIndex[] =
    "CREATE INDEX IF NOT EXISTS idx_usage_timestamp ON usage_logs(timestamp);";

inline constexpr std::array<const char*, 4> kSchema = {
    kCreateUserPrefs, kCreateContextMappings, kCreateUsageLogs, kCreateUsageTimestampIndex};

// Preferences. Result columns: key, value (text).
inline constexpr char kSelectPrefs[] = "SELECT key, value FROM user_prefs";
// ?1 key, ?2 value (text).
inline constexpr char kUpsertPref[] =
    "INSERT INTO user_prefs (key, value) VALUES (?1, ?2)\n"
    "    ON CONFLICT(key) DO UPDATE SET value = ?2";

// ?1 context type, ?2 beat type, ?3 application name (text), ?4 duration in
// seconds, ?5 Unix time stamp in seconds (64-bit integers).
inline constexpr char kInsertUsage[] =
    "INSERT INTO usage_logs (context_type, beat_type, app_name, duration_secs, timestamp)\n"
    "    VALUES (?1, ?2, ?3, ?4, ?5)";

// Result columns: id, pattern, pattern_type, context_type, beat_type,
// beat_frequency, enabled.
inline constexpr char kSelectMappings[] =
    "SELECT id, pattern, pattern_type, context_type, beat_type, beat_frequency, enabled\n"
    "    FROM context_mappings ORDER BY pattern_type, pattern";

// ?1 pattern, ?2 pattern type, ?3 context type, ?4 beat type (text), ?5 beat
// frequency (REAL), ?6 enabled (1 or 0). The id is never bound: the pair
// (pattern, pattern_type) decides between insert and update.
inline constexpr char kUpsertMapping[] =
    "INSERT INTO context_mappings (pattern, pattern_type, context_type, beat_type, beat_frequency, "
    "enabled)\n"
    "    VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "    ON CONFLICT(pattern, pattern_type) DO UPDATE SET\n"
    "    context_type = ?3, beat_type = ?4, beat_frequency = ?5, enabled = ?6";

// ?1 id.
inline constexpr char kDeleteMapping[] = "DELETE FROM context_mappings WHERE id = ?1";

// ?1 earliest time stamp, exclusive. Result columns: context_type, total.
// A duration that is not an INTEGER (text, a BLOB, a REAL another program
// stored) adds 0: the other rows of its context still count, and the total
// stays an exact integer.
inline constexpr char kUsageTotals[] =
    "SELECT context_type,\n"
    "    SUM(CASE WHEN typeof(duration_secs) = 'integer' THEN duration_secs ELSE 0 END) as total\n"
    "    FROM usage_logs\n"
    "    WHERE timestamp > ?1\n"
    "    GROUP BY context_type\n"
    "    ORDER BY total DESC";

}  // namespace lumivane::storage::sql
