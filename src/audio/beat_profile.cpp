/*
 * Gives each beat band the name it is written with.
 */
#include "audio/beat_profile.h"

namespace lumivane::audio {

std::string_view beat_type_name(BeatType type) {
  switch (type) {
    case BeatType::Delta:
      return "Delta";
    case BeatType::Theta:
      return "Theta";
    case BeatType::Alpha:
      return "Alpha";
    case BeatType::Beta:
      return "Beta";
    case BeatType::Gamma:
      return "Gamma";
  }
  // Only a value outside the five enumerators, such as BeatType{7}, gets here and reads as Alpha.
  return "Alpha";
}

}  // namespace lumivane::audio
