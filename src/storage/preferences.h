#pragma once
// Typed preferences read from the user_prefs table, each with its default.

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "audio/beat_profile.h"

namespace lumivane::storage {

struct UserPrefs {
  float volume = audio::kDefaultVolume;
  float carrier_frequency = audio::kDefaultCarrierFrequency;
  std::uint64_t detection_interval_secs = 3;
  bool auto_start = true;
  bool minimize_to_tray = true;
  bool telemetry_opt_in = false;
  bool safety_warning_accepted = false;
  bool onboarding_completed = false;
  std::optional<std::string> safety_ack_version;

  friend bool operator==(const UserPrefs&, const UserPrefs&) = default;
};

// Keys in field order; floats in their shortest form, null when not finite.
nlohmann::ordered_json to_json(const UserPrefs& prefs);

// Reads every row into the defaults (the caller holds the storage lock). A
// key the program does not know is ignored whatever it holds; a known key
// whose value cannot be read as text counts as its default. Errors are the
// statement's own (a missing table, a locked database).
std::expected<UserPrefs, std::string> get_prefs(SQLite::Database& db);

// Inserts the pair or replaces the key's value.
std::expected<void, std::string> set_pref(SQLite::Database& db, std::string_view key,
                                          std::string_view value);

// The value parsers, exposed for tests: nullopt when the text does not parse.
std::optional<float> parse_pref_float(std::string_view text);
std::optional<std::uint64_t> parse_pref_interval(std::string_view text);

}  // namespace lumivane::storage
