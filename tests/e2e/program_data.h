#pragma once
// The program's files in a test's data home: seeding the database before a
// start, and reading it back, read-only, while the program runs or after.
//
//   ProgramData data(session.data_home());     // or desktop.data_home()
//   data.seed_prefs(kGateAndTourPassed);       // before the program starts
//   data.pref("onboarding_completed")          // -> "true" once stored
//   data.usage_logs()                          // rows in id order
//   data.context_mappings()                    // rows in id order
//
// Seeding goes through the program's own storage code (the schema it
// applies, the statement it uses for preferences), so the file is one the
// program itself could have written. Every read opens the file afresh,
// read-only, and closes it again, so the program never finds it locked for
// longer than one query.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivane::test {

// The application's identifier: its data directory's name in the data home.
inline constexpr std::string_view kProgramIdentifier = "com.orrinfieldatelier.lumivane";
// The program's version text, which an acknowledged notice stores.
inline constexpr std::string_view kProgramVersion = "0.2.14";

using PrefList = std::vector<std::pair<std::string, std::string>>;

// A notice accepted for this version and a finished tour: a start with these
// goes straight to the main view (and starts the Ambient tone).
inline const PrefList kGateAndTourPassed = {
    {"safety_warning_accepted", "true"},
    {"safety_ack_version", std::string(kProgramVersion)},
    {"onboarding_completed", "true"},
};

struct UsageRow {
  std::int64_t id = 0;
  std::string context_type;
  std::string beat_type;
  std::string app_name;
  std::int64_t duration_secs = 0;
  std::int64_t timestamp = 0;  // Unix seconds
  friend bool operator==(const UsageRow&, const UsageRow&) = default;
};
void PrintTo(const UsageRow& row, std::ostream* out);

struct MappingRow {
  std::int64_t id = 0;
  std::string pattern;
  std::string pattern_type;
  std::string context_type;
  std::string beat_type;
  double beat_frequency = 0;
  bool enabled = false;
  std::int64_t created_at = 0;
  friend bool operator==(const MappingRow&, const MappingRow&) = default;
};
void PrintTo(const MappingRow& row, std::ostream* out);

class ProgramData {
 public:
  explicit ProgramData(std::filesystem::path data_home);

  [[nodiscard]] std::filesystem::path dir() const;       // <data home>/<identifier>
  [[nodiscard]] std::filesystem::path database() const;  // .../lumivane.db
  [[nodiscard]] bool database_exists() const;

  // Stores each pair (insert or replace), creating the directory and the
  // database with the program's schema when missing. Only while the program
  // is not running. Throws on failure.
  void seed_prefs(const PrefList& prefs) const;
  // Saves the rule (id and created_at ignored) through the program's own
  // mapping statement, with the frequency as the 32-bit float it would bind,
  // for rows that only an earlier version could write. Also while the program
  // runs: SQLite's locks keep the two writers apart. Throws on failure.
  void store_mapping(const MappingRow& row) const;

  // Read-only views; each throws when the database cannot be read.
  [[nodiscard]] std::map<std::string, std::string> prefs() const;
  [[nodiscard]] std::optional<std::string> pref(std::string_view key) const;
  [[nodiscard]] std::vector<UsageRow> usage_logs() const;
  [[nodiscard]] std::vector<MappingRow> context_mappings() const;

  // Lines of the engine's diagnostic log (lumivane-diag.log) written by the
  // beat selection: one per detection tick while a beat plays, and one per
  // override. 0 while there is no log.
  [[nodiscard]] std::size_t beat_updates() const;

 private:
  std::filesystem::path data_home_;
};

// A second connection to the program's database holding a write lock
// (BEGIN EXCLUSIVE) from construction until release() or destruction, as
// another program holding the file would. Throws when the lock cannot be
// taken.
class DatabaseWriteLock {
 public:
  explicit DatabaseWriteLock(const std::filesystem::path& database);
  DatabaseWriteLock(const DatabaseWriteLock&) = delete;
  DatabaseWriteLock& operator=(const DatabaseWriteLock&) = delete;
  ~DatabaseWriteLock();

  // Ends the transaction and closes the connection; later calls do nothing.
  void release();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace lumivane::test
