#pragma once
// Small measurements on played-back samples: one channel out of interleaved
// frames, the strongest frequency near a guess, and the peak level.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace lumivane::test {

inline std::vector<float> channel_of(std::span<const float> interleaved, std::size_t channels,
                                     std::size_t channel) {
  std::vector<float> out;
  out.reserve(interleaved.size() / channels);
  for (std::size_t i = channel; i < interleaved.size(); i += channels)
    out.push_back(interleaved[i]);
  return out;
}

// Magnitude of the discrete-time Fourier transform at `hz`, normalised so a
// sine of amplitude A reads about A.
inline double amplitude_at(std::span<const float> samples, double rate, double hz) {
  double re = 0.0;
  double im = 0.0;
  const double w = 2.0 * std::numbers::pi * hz / rate;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    re += samples[k] * std::cos(w * static_cast<double>(k));
    im -= samples[k] * std::sin(w * static_cast<double>(k));
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(samples.size());
}

// The frequency with the largest amplitude in [low, high], searched in 0.05 Hz steps.
inline double strongest_frequency(std::span<const float> samples, double rate, double low,
                                  double high) {
  double best_hz = low;
  double best = -1.0;
  for (double hz = low; hz <= high; hz += 0.05) {
    const double a = amplitude_at(samples, rate, hz);
    if (a > best) {
      best = a;
      best_hz = hz;
    }
  }
  return best_hz;
}

inline float peak(std::span<const float> samples) {
  float p = 0.0f;
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

}  // namespace lumivane::test
