/*
 * Seeds and reads the program's SQLite database for tests. Writes go through the program's own
 * storage functions: seed_prefs uses StorageState and set_pref, and store_mapping uses
 * save_mapping. Every read goes through with_read_only, which opens a new read-only connection for
 * one call and turns SQLite errors into runtime_error messages that name the file. beat_updates
 * reads the diagnostic log instead of the database. DatabaseWriteLock keeps its own read-write
 * connection inside an exclusive transaction until release() or destruction.
 */
#include "e2e/program_data.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "storage/preferences.h"
#include "storage/storage_state.h"

namespace lumivane::test {
namespace {

// Long enough for the program to finish a write it has begun.
constexpr int kBusyTimeoutMs = 10'000;

// The return type is whatever `read` returns. The file is checked first so that a missing database
// is reported as such, not as an SQLite open error.
template <class Read>
auto with_read_only(const std::filesystem::path& file, Read read) {
  if (!std::filesystem::exists(file)) throw std::runtime_error("no database at " + file.string());
  try {
    // With the busy timeout, a read that meets the program's write lock waits up to 10 s instead
    // of failing at once.
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY, kBusyTimeoutMs);
    return read(db);
  } catch (const SQLite::Exception& error) {
    // Only SQLite::Exception is rewrapped; anything else thrown by `read` passes through
    // unchanged.
    throw std::runtime_error("reading " + file.string() + ": " + error.what());
  }
}

}  // namespace

void PrintTo(const UsageRow& row, std::ostream* out) {
  *out << "{id " << row.id << ", " << row.context_type << ", " << row.beat_type << ", "
       << row.app_name << ", " << row.duration_secs << " s, at " << row.timestamp << "}";
}

void PrintTo(const MappingRow& row, std::ostream* out) {
  *out << "{id " << row.id << ", " << row.pattern << " (" << row.pattern_type << ") -> "
       << row.context_type << ", " << row.beat_type << " " << row.beat_frequency << " Hz, "
       << (row.enabled ? "enabled" : "disabled") << ", created " << row.created_at << "}";
}

ProgramData::ProgramData(std::filesystem::path data_home) : data_home_(std::move(data_home)) {}

std::filesystem::path ProgramData::dir() const { return data_home_ / kProgramIdentifier; }

std::filesystem::path ProgramData::database() const { return dir() / storage::kDatabaseFileName; }

bool ProgramData::database_exists() const { return std::filesystem::is_regular_file(database()); }

void ProgramData::seed_prefs(const PrefList& prefs) const {
  std::filesystem::create_directories(dir());
  auto storage = storage::StorageState::open(database());
  if (!storage) throw std::runtime_error(storage.error());
  auto db = (*storage)->connection().lock();
  // Pairs are stored in list order; the first one that fails throws, and later pairs are not
  // tried.
  for (const auto& [key, value] : prefs) {
    if (auto stored = storage::set_pref(*db, key, value); !stored)
      throw std::runtime_error("storing " + key + ": " + stored.error());
  }
}

void ProgramData::store_mapping(const MappingRow& row) const {
  // row.id and row.created_at are not carried over. The frequency is narrowed to float, so 15.1 is
  // stored as about 15.1000004.
  const storage::ContextMapping mapping{std::nullopt,     row.pattern,
                                        row.pattern_type, row.context_type,
                                        row.beat_type,    static_cast<float>(row.beat_frequency),
                                        row.enabled};
  try {
    // OPEN_READWRITE without OPEN_CREATE makes a missing database throw here instead of creating
    // an empty file.
    SQLite::Database db(database().string(), SQLite::OPEN_READWRITE, kBusyTimeoutMs);
    // This runtime_error is not an SQLite::Exception, so the catch below lets it through as it is.
    if (auto stored = storage::save_mapping(db, mapping); !stored)
      throw std::runtime_error("storing mapping " + row.pattern + ": " + stored.error());
  } catch (const SQLite::Exception& error) {
    throw std::runtime_error("writing " + database().string() + ": " + error.what());
  }
}

std::map<std::string, std::string> ProgramData::prefs() const {
  return with_read_only(database(), [](SQLite::Database& db) {
    std::map<std::string, std::string> rows;
    SQLite::Statement query(db, "SELECT key, value FROM user_prefs");
    // If a key appeared twice, the later row would overwrite the earlier one in the map.
    while (query.executeStep())
      rows[query.getColumn(0).getString()] = query.getColumn(1).getString();
    return rows;
  });
}

std::optional<std::string> ProgramData::pref(std::string_view key) const {
  // The whole table is read on every call; a missing key gives nullopt and an unreadable database
  // throws.
  const auto rows = prefs();
  const auto found = rows.find(std::string(key));
  if (found == rows.end()) return std::nullopt;
  return found->second;
}

std::vector<UsageRow> ProgramData::usage_logs() const {
  return with_read_only(database(), [](SQLite::Database& db) {
    std::vector<UsageRow> rows;
    SQLite::Statement query(db,
                            "SELECT id, context_type, beat_type, app_name, duration_secs, "
                            "timestamp FROM usage_logs ORDER BY id");
    while (query.executeStep()) {
      // The aggregate follows UsageRow's field order, so the SELECT's column order and the struct
      // must change together.
      rows.push_back({query.getColumn(0).getInt64(), query.getColumn(1).getString(),
                      query.getColumn(2).getString(), query.getColumn(3).getString(),
                      query.getColumn(4).getInt64(), query.getColumn(5).getInt64()});
    }
    return rows;
  });
}

std::vector<MappingRow> ProgramData::context_mappings() const {
  return with_read_only(database(), [](SQLite::Database& db) {
    std::vector<MappingRow> rows;
    SQLite::Statement query(db,
                            "SELECT id, pattern, pattern_type, context_type, beat_type, "
                            "beat_frequency, enabled, created_at FROM context_mappings "
                            "ORDER BY id");
    while (query.executeStep()) {
      // enabled is true for any nonzero integer, not only 1.
      rows.push_back({query.getColumn(0).getInt64(), query.getColumn(1).getString(),
                      query.getColumn(2).getString(), query.getColumn(3).getString(),
                      query.getColumn(4).getString(), query.getColumn(5).getDouble(),
                      query.getColumn(6).getInt64() != 0, query.getColumn(7).getInt64()});
    }
    return rows;
  });
}

std::size_t ProgramData::beat_updates() const {
  // With no log the stream is failed, so getline stops at once and the count stays 0.
  std::ifstream in(dir() / "lumivane-diag.log");
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("update_beat_for_context") != std::string::npos) ++count;
  return count;
}

struct DatabaseWriteLock::Connection {
  SQLite::Database db;
};

DatabaseWriteLock::DatabaseWriteLock(const std::filesystem::path& database) {
  if (!std::filesystem::exists(database))
    throw std::runtime_error("no database at " + database.string());
  try {
    connection_ = std::make_unique<Connection>(
        Connection{SQLite::Database(database.string(), SQLite::OPEN_READWRITE, kBusyTimeoutMs)});
    // BEGIN EXCLUSIVE takes the write lock immediately. If the program holds one, this waits up to
    // the busy timeout and then throws.
    connection_->db.exec("BEGIN EXCLUSIVE");
  } catch (const SQLite::Exception& error) {
    throw std::runtime_error("locking " + database.string() + ": " + error.what());
  }
}

DatabaseWriteLock::~DatabaseWriteLock() { release(); }

void DatabaseWriteLock::release() {
  // connection_ is null after the first release, so a later call and the destructor both return
  // here.
  if (!connection_) return;
  try {
    // Nothing was written, so a rollback ends the transaction and frees the lock.
    connection_->db.exec("ROLLBACK");
  } catch (const SQLite::Exception&) {
    // Closing the connection below ends the transaction all the same.
  }
  connection_.reset();
}

}  // namespace lumivane::test
