/*
 * Maps a screen resolution to the page's zoom and scales a CSS page size up to the window size it
 * needs.
 */
#include "shell/page_zoom.h"

#include <algorithm>
#include <cmath>

namespace lumivane::shell {

double page_zoom(double resolution) { return resolution > 0 ? resolution / 96.0 : 1.0; }

PixelSize window_size_for_page(PixelSize page, double zoom) {
  const double growth = std::max(zoom, 1.0);
  // At 144 dpi the zoom is 1.5, so a side of 601 becomes ceil(901.5) = 902.
  const auto scaled = [growth](int side) { return static_cast<int>(std::ceil(side * growth)); };
  return {scaled(page.width), scaled(page.height)};
}

}  // namespace lumivane::shell
