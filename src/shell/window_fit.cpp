/*
 * Clamps a configured window size and minimum, axis by axis, to a monitor's work area.
 */
#include "shell/window_fit.h"

#include <algorithm>

namespace lumivane::shell {

WindowFit fit_to_work_area(PixelSize wanted, PixelSize minimum, PixelSize work_area) {
  if (work_area.width <= 0 || work_area.height <= 0) return {wanted, minimum};
  const PixelSize size{std::min(wanted.width, work_area.width),
                       std::min(wanted.height, work_area.height)};
  // The minimum never exceeds the clamped size: wanted 1200x800, minimum 600x500 and area 1000x400
  // give 1000x400 with minimum 600x400.
  const PixelSize least{std::min(minimum.width, size.width), std::min(minimum.height, size.height)};
  return {size, least};
}

}  // namespace lumivane::shell
