#include "storage/storage_state.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cmath>
#include <utility>

#include "storage/sql_columns.h"
#include "storage/statements.h"

namespace lumivane::storage {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;

// Opens the connection with the program's settings; no PRAGMA is issued.
std::expected<SQLite::Database, std::string> open_connection(const std::filesystem::path& file) {
  const std::string& name = file.native();
  // SQLite takes the name as a C string, so a NUL inside it cannot be passed.
  if (const auto nul = name.find('\0'); nul != std::string::npos) {
    return std::unexpected(fmt::format("nul byte found in provided data at position: {}", nul));
  }
  try {
    SQLite::Database db(name.c_str(), kOpenFlags, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db.getHandle(), 1);
    return db;
  } catch (const SQLite::Exception& error) {
    return std::unexpected(error.what());
  }
}

// Each schema statement prepared and stepped to completion, in order; the
// first failure stops the batch and leaves the earlier ones applied.
std::expected<void, std::string> apply_schema(SQLite::Database& db) {
  return sql::guarded([&]() -> std::expected<void, std::string> {
    for (const char* text : sql::kSchema) {
      SQLite::Statement statement(db, text);
      while (statement.executeStep()) {
      }
    }
    return {};
  });
}

// One row as the page lists it, whatever its values hold: a value that cannot
// be read stands for its neutral form, so every row stays in the list where
// the user can see it, switch it and delete it. Only the list is affected;
// the row stays as stored until the user saves or deletes it.
ContextMapping read_mapping_row(const SQLite::Statement& row) {
  ContextMapping mapping;
  // The id is the row id in the program's schema, always an INTEGER. A table
  // of another layout may hold something else there; no id is then made up
  // (the page offers no delete for a rule without one).
  if (const auto id = sql::read_int64(row, 0)) mapping.id = *id;
  // Text another program stored as a BLOB or as ill-formed UTF-8 is shown in
  // its readable form. The rule's key is the stored pair, so saving such a
  // row stores the rule under the text shown, beside the stored one.
  for (auto [index, field] :
       {std::pair{1, &mapping.pattern}, std::pair{2, &mapping.pattern_type},
        std::pair{3, &mapping.context_type}, std::pair{4, &mapping.beat_type}}) {
    *field = sql::readable_text(row, index);
  }
  // Rows saved before non-finite frequencies were refused may hold an
  // infinity (or a REAL past the float range, which narrows to one), and
  // another program may have stored text or a BLOB. Listed as it is, an
  // infinity would go out as null, which save_mapping refuses, so the rule
  // could never be switched again. Any of them is read as 0 instead: nothing
  // plays a mapping's frequency, 0 Hz shows plainly that the row has no
  // usable one rather than passing off a made-up value as the user's, and
  // saving the row (a toggle) then stores that 0 in its place.
  const auto frequency = sql::read_f32(row, 5);
  mapping.beat_frequency = frequency && std::isfinite(*frequency) ? *frequency : 0.0f;
  // The program stores 1 or 0 and only ever writes 0 when the user switched
  // the rule off; the column's default, like a new rule on the page, is on.
  // So only an INTEGER 0 reads as off. A value that is no integer ('yes', a
  // BLOB, 1.5) was never an off the user chose and reads as on, as does any
  // other integer; the user sees the switch and a toggle stores 0 or 1.
  const auto enabled = sql::read_int64(row, 6);
  mapping.enabled = !enabled || *enabled != 0;
  return mapping;
}

}  // namespace

StorageState::StorageState(SQLite::Database database)
    : connection_(std::in_place, std::move(database)) {}

std::expected<std::unique_ptr<StorageState>, std::string> StorageState::open(
    const std::filesystem::path& file) {
  auto db = open_connection(file);
  if (!db) return std::unexpected(fmt::format("Failed to open database: {}", db.error()));
  if (auto schema = apply_schema(*db); !schema) {
    return std::unexpected(fmt::format("Migration failed: {}", schema.error()));
  }
  return std::unique_ptr<StorageState>(new StorageState(std::move(*db)));
}

std::expected<void, std::string> log_usage(SQLite::Database& db, const UsageLog& log) {
  return sql::guarded([&]() -> std::expected<void, std::string> {
    SQLite::Statement statement(db, sql::kInsertUsage);
    statement.bind(1, log.context_type);
    statement.bind(2, log.beat_type);
    statement.bind(3, log.app_name);
    statement.bind(4, log.duration_secs);
    statement.bind(5, log.timestamp);
    while (statement.executeStep()) {
    }
    return {};
  });
}

std::expected<std::vector<ContextMapping>, std::string> list_mappings(SQLite::Database& db) {
  return sql::guarded([&]() -> std::expected<std::vector<ContextMapping>, std::string> {
    SQLite::Statement statement(db, sql::kSelectMappings);
    std::vector<ContextMapping> mappings;
    while (statement.executeStep()) mappings.push_back(read_mapping_row(statement));
    return mappings;
  });
}

std::expected<void, std::string> save_mapping(SQLite::Database& db, const ContextMapping& mapping) {
  return sql::guarded([&]() -> std::expected<void, std::string> {
    SQLite::Statement statement(db, sql::kUpsertMapping);
    statement.bind(1, mapping.pattern);
    statement.bind(2, mapping.pattern_type);
    statement.bind(3, mapping.context_type);
    statement.bind(4, mapping.beat_type);
    statement.bind(5, static_cast<double>(mapping.beat_frequency));
    statement.bind(6, mapping.enabled ? 1 : 0);
    while (statement.executeStep()) {
    }
    return {};
  });
}

std::expected<void, std::string> delete_mapping(SQLite::Database& db, std::int64_t id) {
  return sql::guarded([&]() -> std::expected<void, std::string> {
    SQLite::Statement statement(db, sql::kDeleteMapping);
    statement.bind(1, id);
    while (statement.executeStep()) {
    }
    return {};
  });
}

std::expected<std::vector<UsageTotal>, std::string> usage_totals_since(
    SQLite::Database& db, std::int64_t earliest_exclusive) {
  return sql::guarded([&]() -> std::expected<std::vector<UsageTotal>, std::string> {
    SQLite::Statement statement(db, sql::kUsageTotals);
    statement.bind(1, earliest_exclusive);
    std::vector<UsageTotal> totals;
    while (statement.executeStep()) {
      // The statement sums INTEGER durations only, so the total is always
      // one; a context stored as a BLOB or ill-formed text is shown in its
      // readable form.
      auto total = sql::read_int64(statement, 1);
      if (!total) return std::unexpected(std::move(total.error()));
      totals.push_back({sql::readable_text(statement, 0), *total});
    }
    return totals;
  });
}

}  // namespace lumivane::storage
