#pragma once
// The bounds of the two tone settings the user controls, volume and carrier,
// and how a value read back from storage is brought inside them. The volume
// and carrier commands clamp what the user asks for; a stored preference may
// hold anything (an older build, a hand-edited database), so the same bounds
// apply to it before the player uses it.

namespace lumivane::audio {

inline constexpr float kMinVolume = 0.0f;
inline constexpr float kMinCarrierFrequency = 100.0f;
inline constexpr float kMaxCarrierFrequency = 400.0f;

// The value clamped to [kMinVolume, kMaxVolume].
float limit_volume(float volume);
// The value clamped to [kMinCarrierFrequency, kMaxCarrierFrequency].
float limit_carrier_frequency(float freq);

// A stored value as the player uses it: a value that is not finite counts as
// absent (the default), any other is clamped like the commands clamp it.
float volume_in_use(float stored);
float carrier_frequency_in_use(float stored);

}  // namespace lumivane::audio
