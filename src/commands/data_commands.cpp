#include "commands/data_commands.h"

#include <bit>
#include <cstdint>
#include <utility>

#include "audio/tone_limits.h"

namespace lumivane::commands {
namespace {

constexpr std::uint64_t kSecondsPerDay = 86'400;

// now − days × 86,400 with two's-complement wrap-around: `days` comes from
// the page unchecked, and signed overflow would be undefined, so the
// arithmetic runs on the unsigned bit patterns.
std::int64_t usage_cutoff(std::int64_t now_secs, std::int64_t days) {
  const std::uint64_t span = std::bit_cast<std::uint64_t>(days) * kSecondsPerDay;
  return std::bit_cast<std::int64_t>(std::bit_cast<std::uint64_t>(now_secs) - span);
}

}  // namespace

nlohmann::ordered_json to_json(const UsageStats& stats) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& total : stats.totals) {
    list.push_back(nlohmann::ordered_json::array({total.context_type, total.total}));
  }
  return list;
}

std::expected<storage::UserPrefs, std::string> get_prefs(storage::StorageState& storage) {
  auto db = storage.connection().lock();
  auto prefs = storage::get_prefs(*db);
  if (prefs) {
    // The page shows the volume and carrier the player uses, which start-up
    // takes within the commands' bounds; the row stays as stored.
    prefs->volume = audio::volume_in_use(prefs->volume);
    prefs->carrier_frequency = audio::carrier_frequency_in_use(prefs->carrier_frequency);
  }
  return prefs;
}

std::expected<void, std::string> save_pref(std::string_view key, std::string_view value,
                                           storage::StorageState& storage) {
  auto db = storage.connection().lock();
  return storage::set_pref(*db, key, value);
}

std::expected<std::vector<storage::ContextMapping>, std::string> get_mappings(
    storage::StorageState& storage) {
  auto db = storage.connection().lock();
  return storage::list_mappings(*db);
}

std::expected<void, std::string> save_mapping(const storage::ContextMapping& mapping,
                                              storage::StorageState& storage) {
  auto db = storage.connection().lock();
  return storage::save_mapping(*db, mapping);
}

std::expected<void, std::string> delete_mapping(std::int64_t id, storage::StorageState& storage) {
  auto db = storage.connection().lock();
  return storage::delete_mapping(*db, id);
}

std::expected<void, std::string> log_usage(const storage::UsageLog& log,
                                           storage::StorageState& storage) {
  auto db = storage.connection().lock();
  return storage::log_usage(*db, log);
}

std::expected<UsageStats, std::string> get_usage_stats(std::int64_t days,
                                                       storage::StorageState& storage,
                                                       const Clock& clock) {
  auto db = storage.connection().lock();
  // Read under the lock, so the cut-off belongs to the moment the statement runs.
  const std::int64_t cutoff = usage_cutoff(clock.now_secs(), days);
  auto totals = storage::usage_totals_since(*db, cutoff);
  if (!totals) return std::unexpected(std::move(totals.error()));
  return UsageStats{std::move(*totals)};
}

}  // namespace lumivane::commands
