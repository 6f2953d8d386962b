#pragma once
// The zoom WebKit gives the page, and the window size that shows the page a
// given size in CSS pixels under that zoom. WebKit zooms the whole page by
// the toolkit's screen resolution over 96: the font DPI (gtk-xft-dpi, from
// Xft.dpi in the X resources or XSETTINGS Xft/DPI) times GDK_DPI_SCALE. The
// device scale (GDK_SCALE) is not part of it: GDK applies that to the whole
// window. Pure arithmetic, no toolkit.

#include "shell/window_fit.h"

namespace lumivane::shell {

// The page's zoom on a screen of `resolution` dots per inch: resolution / 96;
// 1 where the toolkit knows no resolution (0 or less).
[[nodiscard]] double page_zoom(double resolution);

// The window size, in the toolkit's pixels, that gives the page at least
// `page` CSS pixels at `zoom`: rounded up, as WebKit rounds the page's size
// down. A zoom below 1 (a font DPI under 96) keeps `page` as it is: the page
// then has more room than it needs, as it always had, and the window does not
// shrink under the size the user knows. A zero side (no minimum) stays zero.
[[nodiscard]] PixelSize window_size_for_page(PixelSize page, double zoom);

}  // namespace lumivane::shell
