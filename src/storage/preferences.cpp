#include "storage/preferences.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>
#include <utility>

#include "storage/sql_columns.h"
#include "storage/statements.h"
#include "support/f32_text.h"

namespace lumivane::storage {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  return text.size() == lower_word.size() &&
         std::equal(text.begin(), text.end(), lower_word.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// The decimal form: digits with an optional point (at least one digit on
// either side) and an optional exponent with at least one digit. Fills the
// pieces the out-of-range handling needs.
struct DecimalParts {
  std::string_view integer_digits;
  std::string_view fraction_digits;
  std::string_view exponent;  // with its sign, without the 'e'
};

std::optional<DecimalParts> split_decimal(std::string_view text) {
  DecimalParts parts;
  std::size_t at = 0;
  const auto take_digits = [&] {
    const std::size_t start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    return text.substr(start, at - start);
  };
  parts.integer_digits = take_digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    parts.fraction_digits = take_digits();
  }
  if (parts.integer_digits.empty() && parts.fraction_digits.empty()) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    const std::size_t start = at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (take_digits().empty()) return std::nullopt;
    parts.exponent = text.substr(start, at - start);
  }
  if (at != text.size()) return std::nullopt;
  return parts;
}

// Whether a value that is out of the float range is too large (rather than too
// small): the decimal exponent of its first significant digit is positive.
bool overflows(const DecimalParts& parts) {
  // Saturating: past this no finite float is near, in either direction.
  constexpr long long kCap = 1'000'000'000'000LL;
  long long exponent = 0;
  if (!parts.exponent.empty()) {
    const bool negative = parts.exponent.front() == '-';
    for (char c : parts.exponent) {
      if (is_digit(c)) exponent = std::min(kCap, exponent * 10 + (c - '0'));
    }
    if (negative) exponent = -exponent;
  }
  long long lead = 0;
  if (const auto first = parts.integer_digits.find_first_not_of('0');
      first != std::string_view::npos) {
    lead = static_cast<long long>(parts.integer_digits.size() - first) - 1;
  } else if (const auto nonzero = parts.fraction_digits.find_first_not_of('0');
             nonzero != std::string_view::npos) {
    lead = -static_cast<long long>(nonzero) - 1;
  }
  return lead + exponent > 0;
}

// Applies one stored row. `value` is absent when the stored value cannot be
// read as text (a BLOB, ill-formed UTF-8, NULL or a number in a table of
// another layout): the key then counts as its default, as a text that does
// not parse already does, and the rest of the table is read as usual.
void apply_pref(UserPrefs& prefs, std::string_view key, std::optional<std::string> value) {
  const UserPrefs defaults;
  const auto parsed = [&](auto parse) { return value ? parse(*value) : std::nullopt; };
  if (key == "volume") {
    prefs.volume = parsed(parse_pref_float).value_or(defaults.volume);
  } else if (key == "carrier_frequency") {
    prefs.carrier_frequency = parsed(parse_pref_float).value_or(defaults.carrier_frequency);
  } else if (key == "detection_interval_secs") {
    prefs.detection_interval_secs =
        parsed(parse_pref_interval).value_or(defaults.detection_interval_secs);
  } else if (key == "auto_start") {
    prefs.auto_start = value != "false";
  } else if (key == "minimize_to_tray") {
    prefs.minimize_to_tray = value != "false";
  } else if (key == "telemetry_opt_in") {
    prefs.telemetry_opt_in = value == "true";
  } else if (key == "safety_warning_accepted") {
    prefs.safety_warning_accepted = value == "true";
  } else if (key == "onboarding_completed") {
    prefs.onboarding_completed = value == "true";
  } else if (key == "safety_ack_version") {
    // An unreadable version counts as none stored, as in a database from
    // before the version was recorded.
    prefs.safety_ack_version = std::move(value);
  }
  // Every other key (safety_ack_timestamp, gamma_enabled, anything the page
  // stored) is kept in the table and not read, whatever it holds.
}

}  // namespace

std::optional<float> parse_pref_float(std::string_view text) {
  bool negative = false;
  std::string_view unsigned_part = text;
  if (!unsigned_part.empty() && (unsigned_part.front() == '+' || unsigned_part.front() == '-')) {
    negative = unsigned_part.front() == '-';
    unsigned_part.remove_prefix(1);
  }
  const bool is_word = equals_ignoring_ascii_case(unsigned_part, "inf") ||
                       equals_ignoring_ascii_case(unsigned_part, "infinity") ||
                       equals_ignoring_ascii_case(unsigned_part, "nan");
  std::optional<DecimalParts> parts;
  if (!is_word) {
    parts = split_decimal(unsigned_part);
    if (!parts) return std::nullopt;
  }
  // from_chars takes a leading '-' but not '+'; it rounds to nearest, and it
  // reads the words itself. The grammar above already kept out what it
  // accepts beyond ours (hexadecimal is not its default format anyway).
  const std::string_view convert = negative ? text : unsigned_part;
  float value = 0.0f;
  const auto [end, error] = std::from_chars(convert.data(), convert.data() + convert.size(), value);
  if (error == std::errc::result_out_of_range && parts) {
    // from_chars leaves the value alone; the result is an infinity or zero.
    const float magnitude = overflows(*parts) ? std::numeric_limits<float>::infinity() : 0.0f;
    return negative ? -magnitude : magnitude;
  }
  if (error != std::errc{} || end != convert.data() + convert.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_pref_interval(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

nlohmann::ordered_json to_json(const UserPrefs& prefs) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["volume"] = f32_json(prefs.volume);
  json["carrier_frequency"] = f32_json(prefs.carrier_frequency);
  json["detection_interval_secs"] = prefs.detection_interval_secs;
  json["auto_start"] = prefs.auto_start;
  json["minimize_to_tray"] = prefs.minimize_to_tray;
  json["telemetry_opt_in"] = prefs.telemetry_opt_in;
  json["safety_warning_accepted"] = prefs.safety_warning_accepted;
  json["onboarding_completed"] = prefs.onboarding_completed;
  json["safety_ack_version"] =
      prefs.safety_ack_version ? nlohmann::ordered_json(*prefs.safety_ack_version) : nullptr;
  return json;
}

std::expected<UserPrefs, std::string> get_prefs(SQLite::Database& db) {
  return sql::guarded([&]() -> std::expected<UserPrefs, std::string> {
    SQLite::Statement statement(db, sql::kSelectPrefs);
    UserPrefs prefs;
    while (statement.executeStep()) {
      // A key that is no well-formed text is none the program knows.
      const auto key = sql::read_text(statement, 0);
      if (!key) continue;
      auto value = sql::read_text(statement, 1);
      apply_pref(prefs, *key, value ? std::optional(std::move(*value)) : std::nullopt);
    }
    return prefs;
  });
}

std::expected<void, std::string> set_pref(SQLite::Database& db, std::string_view key,
                                          std::string_view value) {
  return sql::guarded([&]() -> std::expected<void, std::string> {
    SQLite::Statement statement(db, sql::kUpsertPref);
    // Bound as copies with their full length, so any text (NULs included)
    // is stored as given.
    statement.bind(1, std::string(key));
    statement.bind(2, std::string(value));
    while (statement.executeStep()) {
    }
    return {};
  });
}

}  // namespace lumivane::storage
