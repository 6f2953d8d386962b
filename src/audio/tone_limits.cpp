/*
 * Clamps volume and carrier into their bounds; a stored value that is not finite is first replaced
 * by its default.
 */
#include "audio/tone_limits.h"

#include <algorithm>
#include <cmath>

#include "audio/beat_profile.h"

namespace lumivane::audio {

float limit_volume(float volume) { return std::clamp(volume, kMinVolume, kMaxVolume); }

float limit_carrier_frequency(float freq) {
  return std::clamp(freq, kMinCarrierFrequency, kMaxCarrierFrequency);
}

// For example, NaN becomes 0.025 and 0.9 becomes 0.25.
float volume_in_use(float stored) {
  return limit_volume(std::isfinite(stored) ? stored : kDefaultVolume);
}

// For example, infinity becomes 200 and 50 becomes 100.
float carrier_frequency_in_use(float stored) {
  return limit_carrier_frequency(std::isfinite(stored) ? stored : kDefaultCarrierFrequency);
}

}  // namespace lumivane::audio
