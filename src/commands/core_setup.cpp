#include "commands/core_setup.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "audio/alsa_output.h"
#include "audio/audio_state.h"
#include "audio/diagnostic_log.h"
#include "audio/tone_limits.h"
#include "commands/auth_commands.h"
#include "commands/safety_state.h"
#include "context/context_types.h"
#include "storage/preferences.h"
#include "storage/storage_state.h"
#include "support/f32_text.h"
#include "support/log.h"
#include "support/time.h"

namespace lumivane::commands {
namespace {

constexpr std::string_view kTarget = "lumivane_lib";

// Copies the stored volume and carrier into the audio state and, once the
// safety notice has been accepted, starts the tone for the Ambient context.
// The storage lock is held throughout, so nothing writes a preference between
// the read and its use.
void sync_audio_from_prefs(storage::StorageState& storage, audio::AudioState& audio) {
  const auto connection = storage.connection().lock();
  const auto prefs = storage::get_prefs(*connection);
  if (!prefs) {
    log::warn(kTarget, fmt::format("[lumivane:audio] Startup sync failed: {}", prefs.error()));
    return;
  }

  // The stored row may hold anything (a hand-edited database, an older
  // build): the player takes it within the bounds the commands enforce, and
  // a value that is not finite as absent. The row itself is left as it is;
  // the line reports the values in use.
  const float volume = audio::volume_in_use(prefs->volume);
  const float carrier = audio::carrier_frequency_in_use(prefs->carrier_frequency);
  audio.volume.set(volume);
  audio.carrier_frequency.set(carrier);
  log::info(kTarget, fmt::format("[lumivane:audio] Startup sync: volume={} carrier={} Hz",
                                 f32_fixed3_text(volume), f32_log_text(carrier)));

  if (prefs->safety_warning_accepted) {
    const context::DetectedContext startup{
        .context_type = context::ContextType::Ambient,
        .app_name = std::string(context::kStartupAppName),
        .window_title = "",
        .url = std::nullopt,
        .detected_at = system_clock().now_ms(),
    };
    // A failed engine build is logged and kept by the beat selection itself;
    // start-up goes on either way.
    audio::update_beat_for_context(audio, startup);
    log::info(kTarget, "[lumivane:audio] Startup: engine auto-start attempted (safety accepted)");
  }
}

}  // namespace

void log_audio_probe() {
  const audio::alsa::Host host = audio::alsa::default_host();
  log::info(kTarget, fmt::format("[lumivane:startup] audio host: {}", host.id()));

  const std::optional<audio::alsa::Device> device = host.default_output_device();
  if (!device) {
    log::error(kTarget, "[lumivane:startup] NO OUTPUT DEVICE FOUND — audio will not work!");
    return;
  }
  log::info(kTarget, fmt::format("[lumivane:startup] default output device: {}", device->name()));

  const auto config = device->default_output_config();
  if (!config) {
    log::error(kTarget,
               fmt::format("[lumivane:startup] failed to get default config: {}", config.error()));
    return;
  }
  log::info(kTarget,
            fmt::format("[lumivane:startup] config: {} Hz, {} channels, {}", config->sample_rate,
                        config->channels, audio::alsa::sample_format_name(config->sample_format)));
}

std::expected<void, std::string> setup_core_states(StateRegistry& registry,
                                                   const std::filesystem::path& data_dir) {
  // A directory that cannot be made shows up as the open failure below.
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);

  auto storage = storage::StorageState::open(data_dir / storage::kDatabaseFileName);
  if (!storage) return std::unexpected(std::move(storage.error()));

  audio::restart_audio_log(data_dir);

  // Registration order is fixed; a type registered before keeps its object.
  registry.manage(std::move(*storage));
  registry.manage(std::make_unique<audio::AudioState>());
  registry.manage(std::make_unique<context::ContextState>());
  registry.manage(std::make_unique<SafetyState>());
  registry.manage(std::make_unique<AuthTokenState>());
  registry.manage(std::make_unique<AuthServerSlot>());

  // The registered objects, which after an earlier call are that call's.
  sync_audio_from_prefs(*registry.try_get<storage::StorageState>(),
                        *registry.try_get<audio::AudioState>());
  return {};
}

}  // namespace lumivane::commands
