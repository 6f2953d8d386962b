#pragma once
// StorageState: the program's one SQLite connection (lumivane.db) behind the
// storage lock, and the statements run through it.
//
// Threading: main thread only. Whoever runs a statement holds the lock for
// that function or statement and releases it at once. Errors are SQLite's own
// text, unchanged.

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/records.h"
#include "support/locked.h"

namespace lumivane::storage {

inline constexpr std::string_view kDatabaseFileName = "lumivane.db";

class StorageState {
 public:
  // Opens (creating when missing) the file and applies the schema.
  // Errors: "Failed to open database: {}", "Migration failed: {}".
  static std::expected<std::unique_ptr<StorageState>, std::string> open(
      const std::filesystem::path& file);

  // The storage lock around the connection.
  Locked<SQLite::Database>& connection() { return connection_; }

 private:
  explicit StorageState(SQLite::Database database);
  Locked<SQLite::Database> connection_;
};

// The mapping and usage statements (the caller holds the storage lock).
std::expected<void, std::string> log_usage(SQLite::Database& db, const UsageLog& log);
// Every row is listed: a stored beat frequency that is not a finite number as
// a 32-bit float is listed as 0, so every listed rule can be saved back as it
// is; a switch that is no integer as on; text that is not well-formed text in
// its readable form. Errors are the statement's own (a missing table, a
// locked database).
std::expected<std::vector<ContextMapping>, std::string> list_mappings(SQLite::Database& db);
std::expected<void, std::string> save_mapping(SQLite::Database& db, const ContextMapping& mapping);
std::expected<void, std::string> delete_mapping(SQLite::Database& db, std::int64_t id);

struct UsageTotal {
  std::string context_type;
  std::int64_t total = 0;
  friend bool operator==(const UsageTotal&, const UsageTotal&) = default;
};
// Total seconds per context of the rows strictly after `earliest_exclusive`,
// largest first; a duration that is not an integer counts as 0.
std::expected<std::vector<UsageTotal>, std::string> usage_totals_since(
    SQLite::Database& db, std::int64_t earliest_exclusive);

}  // namespace lumivane::storage
