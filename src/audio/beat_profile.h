#pragma once
// The tone the player plays: a brainwave band and the frequencies and gain of
// the binaural pair.

#include <cstdint>
#include <string_view>

namespace lumivane::audio {

enum class BeatType : std::uint8_t { Delta = 0, Theta = 1, Alpha = 2, Beta = 3, Gamma = 4 };

// The band's name as it is written everywhere: "Delta", "Theta", ...
std::string_view beat_type_name(BeatType type);

// The volume and carrier the player starts with until the stored
// preferences say otherwise, and the cap of every volume it is given.
inline constexpr float kDefaultVolume = 0.025f;
inline constexpr float kDefaultCarrierFrequency = 200.0f;
inline constexpr float kMaxVolume = 0.25f;

struct BeatProfile {
  float beat_frequency = 0.0f;     // Hz between the two ears' tones
  float carrier_frequency = 0.0f;  // Hz; left hears carrier - beat/2, right carrier + beat/2
  float volume = 0.0f;             // gain the engine glides to, 0.0 to 1.0 of full scale
  BeatType beat_type = BeatType::Alpha;

  friend bool operator==(const BeatProfile&, const BeatProfile&) = default;
};

}  // namespace lumivane::audio
