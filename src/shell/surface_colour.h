#pragma once
// The page's surface colour, #0f1117. The window and its web view paint it
// from their first frame, so that a start shows the page's own background
// before the page has loaded, never the toolkit's light one nor white.

#include <cstdint>

namespace lumivane::shell {

struct SurfaceColour {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

inline constexpr SurfaceColour kSurfaceColour{0x0f, 0x11, 0x17};

// The same colour as a CSS rule for the toolkit's window node.
inline constexpr const char* kSurfaceWindowCss = "window { background-color: #0f1117; }";

}  // namespace lumivane::shell
