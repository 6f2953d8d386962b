#include "commands/playback_commands.h"

#include <fmt/format.h>

#include <utility>

#include "audio/alsa_output.h"
#include "audio/beat_profile.h"
#include "audio/tone_limits.h"
#include "support/bool_text.h"
#include "support/f32_text.h"
#include "support/log.h"

// Lock orders (every caller runs on the main thread; the orders differ from
// the beat selection's, which is safe only because nothing runs alongside):
//   get_status: detector+last_context, detector+auto_detect_enabled,
//     detector+manual_override, current_profile (held), volume, is_playing,
//     is_paused, engine with the engine's stream failure inside it,
//     last_error, is_playing, is_paused, carrier_frequency (held),
//     last_error (held).
//   set_volume: volume, is_paused, then engine (held) with current_profile
//     and the engine's target volume inside it.
//   set_carrier_frequency: carrier_frequency, engine (held), current_profile
//     (held), is_paused, then the engine's params before its target volume.
//   toggle_playback: is_playing (held), is_paused (held), engine,
//     current_profile, then engine (held for the branch) with its stream
//     failure inside it and, when resuming or building, current_profile,
//     volume, carrier_frequency and last_error inside it.

namespace lumivane::commands {
namespace {

constexpr std::string_view kTarget = "lumivane_lib::commands";

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// A pause in force (Pause, or the discomfort stop) outranks everything: the
// player waits for the user's Play, which drops a dead engine and builds
// anew, so the page must keep offering it; the error text still travels in
// the record. A paused player reports paused with or without an engine: after
// the discomfort stop there is none. Otherwise an error outranks everything
// the engine does: the page shows it until a successful build clears it.
TransportState derive_transport_state(bool has_engine, bool has_error, bool is_playing,
                                      bool is_paused) {
  if (is_paused) return TransportState::Paused;
  if (has_error) return TransportState::Error;
  if (!has_engine) return TransportState::Idle;
  if (is_playing) return TransportState::Playing;
  return TransportState::Ready;
}

}  // namespace

std::string_view transport_state_name(TransportState state) {
  switch (state) {
    case TransportState::Idle:
      return "idle";
    case TransportState::Loading:
      return "loading";
    case TransportState::Ready:
      return "ready";
    case TransportState::Playing:
      return "playing";
    case TransportState::Paused:
      return "paused";
    case TransportState::Error:
      return "error";
  }
  return "idle";
}

nlohmann::ordered_json to_json(const AudioStatus& status) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["context_type"] = status.context_type;
  json["app_name"] = status.app_name;
  json["window_title"] = status.window_title;
  json["url"] = optional_text(status.url);
  json["beat_type"] = status.beat_type;
  json["beat_frequency"] = f32_json(status.beat_frequency);
  json["volume"] = f32_json(status.volume);
  json["carrier_frequency"] = f32_json(status.carrier_frequency);
  json["is_playing"] = status.is_playing;
  json["is_paused"] = status.is_paused;
  json["auto_detect_enabled"] = status.auto_detect_enabled;
  json["manual_override"] = optional_text(status.manual_override);
  json["audio_error"] = optional_text(status.audio_error);
  json["transport_state"] = transport_state_name(status.transport_state);
  return json;
}

AudioStatus get_status(audio::AudioState& audio, context::ContextState& context) {
  const std::optional<context::DetectedContext> last_context =
      context.detector.lock()->last_context.get();
  const bool auto_detect_enabled = context.detector.lock()->auto_detect_enabled.get();
  const std::optional<context::ContextType> manual_override =
      context.detector.lock()->manual_override.get();

  // Held until the record is complete; the guards sit in optionals because
  // they are released in an order other than the reverse of taking them.
  std::optional current_profile(audio.current_profile.lock());

  AudioStatus status;
  status.auto_detect_enabled = auto_detect_enabled;
  status.volume = audio.volume.get();
  status.is_playing = audio.is_playing.get();
  status.is_paused = audio.is_paused.get();

  // An engine whose stream the output layer gave up on plays nothing: its
  // failure is the player's error until a new engine replaces it.
  bool has_engine = false;
  std::optional<std::string> stream_failure;
  {
    const auto engine = audio.engine.lock();
    has_engine = engine->has_value();
    if (has_engine) stream_failure = (*engine)->stream_failure();
  }
  const bool has_error = audio.last_error.lock()->has_value() || stream_failure.has_value();
  const bool playing_now = audio.is_playing.get();
  const bool paused_now = audio.is_paused.get();
  status.transport_state = derive_transport_state(has_engine, has_error, playing_now, paused_now);

  if (last_context) {
    status.context_type = context::context_type_name(last_context->context_type);
    status.app_name = last_context->app_name;
    status.window_title = last_context->window_title;
    status.url = last_context->url;
  } else {
    status.context_type = context::context_type_name(context::ContextType::Ambient);
  }
  if (manual_override)
    status.manual_override = std::string(context::context_type_name(*manual_override));
  if (const std::optional<audio::BeatProfile>& profile = **current_profile; profile) {
    status.beat_type = audio::beat_type_name(profile->beat_type);
    status.beat_frequency = profile->beat_frequency;
  } else {
    status.beat_type = "None";
    status.beat_frequency = 0.0f;
  }

  std::optional carrier_frequency(audio.carrier_frequency.lock());
  std::optional last_error(audio.last_error.lock());
  status.carrier_frequency = **carrier_frequency;
  status.audio_error = **last_error ? **last_error : stream_failure;

  current_profile.reset();
  last_error.reset();
  carrier_frequency.reset();
  return status;
}

void set_volume(float volume, audio::AudioState& audio) {
  const float v = audio::limit_volume(volume);
  audio.volume.set(v);
  // Paused, the new volume waits for Play; in a silent context (no current
  // profile) the engine stays faded out until detection chooses a beat.
  if (audio.is_paused.get()) return;
  // The tone's params and the current profile keep the volume they were
  // built with; only the glide target moves.
  const auto engine = audio.engine.lock();
  if (!*engine || !audio.current_profile.lock()->has_value()) return;
  (*engine)->set_volume(v);
}

void set_carrier_frequency(float freq, audio::AudioState& audio) {
  const float c = audio::limit_carrier_frequency(freq);
  audio.carrier_frequency.set(c);
  const auto engine = audio.engine.lock();
  const auto profile = audio.current_profile.lock();
  if (!*profile) return;
  // Without an engine (after the discomfort stop too) the new carrier waits
  // for the next profile or build, which take it from the audio state.
  if (!*engine) return;
  (*profile)->carrier_frequency = c;
  // A paused engine takes the new tone without sound.
  if (audio.is_paused.get())
    (*engine)->retune(**profile);
  else
    (*engine)->update_params(**profile);
}

std::expected<bool, std::string> toggle_playback(audio::AudioState& audio) {
  const auto is_playing = audio.is_playing.lock();
  const auto is_paused = audio.is_paused.lock();

  const bool has_engine = audio.engine.lock()->has_value();
  const bool has_profile = audio.current_profile.lock()->has_value();
  log::info(
      kTarget,
      fmt::format(
          "[lumivane:audio] toggle_playback: was_playing={} was_paused={} engine={} profile={}",
          bool_text(*is_playing), bool_text(*is_paused), bool_text(has_engine),
          bool_text(has_profile)));

  bool result = false;
  if (*is_playing && !*is_paused) {
    // Pausing keeps the stream open: the engine only glides to silence.
    if (const auto engine = audio.engine.lock(); *engine) {
      (*engine)->fade_out();
      log::info(kTarget, "[lumivane:audio] toggle_playback → paused (fade_out)");
    } else {
      log::warn(kTarget, "[lumivane:audio] toggle_playback → pause requested but no engine");
    }
    *is_paused = true;
    result = false;
  } else {
    {
      auto engine = audio.engine.lock();
      if (audio::engine_stream_failed(*engine)) {
        // Nothing more comes from a stream the output layer gave up on: Play
        // builds a new engine as if there were none.
        log::info(kTarget,
                  "[lumivane:audio] toggle_playback → dropping engine whose stream failed");
        engine->reset();
      }
      if (*engine) {
        // Fade back in to the tone of the current profile at the volume and
        // carrier in use now (changes made while paused included). In a
        // silent context there is no current profile and the engine stays
        // faded out until detection chooses a beat.
        if (const std::optional<audio::BeatProfile> current = audio.current_profile.get()) {
          (*engine)->update_params(audio::BeatProfile{
              .beat_frequency = current->beat_frequency,
              .carrier_frequency = audio::limit_carrier_frequency(audio.carrier_frequency.get()),
              .volume = audio::limit_volume(audio.volume.get()),
              .beat_type = current->beat_type,
          });
        }
        log::info(kTarget, "[lumivane:audio] toggle_playback → resume (fade_in)");
      } else if (const std::optional<audio::BeatProfile> current =
                     has_profile ? audio.current_profile.get() : std::nullopt) {
        // The band and beat of the current profile, with the user's present
        // volume and carrier; the current profile itself stays as it is.
        const float volume = audio.volume.get();
        const float carrier = audio.carrier_frequency.get();
        const audio::BeatProfile wanted{
            .beat_frequency = current->beat_frequency,
            .carrier_frequency = carrier,
            .volume = volume,
            .beat_type = current->beat_type,
        };
        log::info(
            kTarget,
            fmt::format(
                "[lumivane:audio] toggle_playback → creating engine from profile: {} {}Hz vol={}",
                audio::beat_type_name(wanted.beat_type), f32_log_text(wanted.beat_frequency),
                f32_fixed3_text(wanted.volume)));
        auto created = audio::BinauralEngine::create(wanted);
        if (!created) {
          std::string message = fmt::format("Failed to start audio: {}", created.error());
          log::error(kTarget, fmt::format("[lumivane:audio] toggle_playback → {}", message));
          audio.last_error.set(message);
          *is_playing = false;
          *is_paused = false;
          return std::unexpected(std::move(message));
        }
        *engine = std::move(*created);
        audio.last_error.set(std::nullopt);
        log::info(kTarget, "[lumivane:audio] toggle_playback → engine created ok");
      } else {
        log::warn(kTarget,
                  "[lumivane:audio] toggle_playback → play requested but no engine and no profile");
      }
    }
    *is_paused = false;
    *is_playing = true;
    result = true;
  }

  log::info(kTarget,
            fmt::format("[lumivane:audio] toggle_playback → result={}", bool_text(result)));
  return result;
}

std::expected<std::string, std::string> ping_audio() {
  const audio::alsa::Host host = audio::alsa::default_host();
  const std::optional<audio::alsa::Device> device = host.default_output_device();
  if (!device)
    return std::unexpected(std::string("No output device found. Connect speakers or headphones."));
  const auto config = device->default_output_config();
  if (!config)
    return std::unexpected(fmt::format("Failed to get audio config: {}", config.error()));

  std::string text =
      fmt::format("{} at {} Hz / {} ch", device->name(), config->sample_rate, config->channels);
  log::info(kTarget, fmt::format("[lumivane:transport] ping_audio → {}", text));
  return text;
}

}  // namespace lumivane::commands
