#pragma once
// The page's surface colour, the theme's --color-surface in ui/src/index.css
// (the build passes its six hex digits as LUMIVANE_SURFACE_HEX). The window
// and its web view paint it from their first frame, so that a start shows
// the page's own background before the page has loaded, never the toolkit's
// light one nor white.

#include <cstdint>
#include <string_view>

namespace lumivane::shell {

struct SurfaceColour {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

namespace surface_detail {

constexpr std::uint8_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return static_cast<std::uint8_t>(c - 'A' + 10);
}

constexpr std::uint8_t hex_byte(std::string_view hex, std::size_t at) {
  return static_cast<std::uint8_t>(hex_digit(hex[at]) * 16 + hex_digit(hex[at + 1]));
}

}  // namespace surface_detail

inline constexpr std::string_view kSurfaceHex = LUMIVANE_SURFACE_HEX;
static_assert(kSurfaceHex.size() == 6);

inline constexpr SurfaceColour kSurfaceColour{surface_detail::hex_byte(kSurfaceHex, 0),
                                              surface_detail::hex_byte(kSurfaceHex, 2),
                                              surface_detail::hex_byte(kSurfaceHex, 4)};

// The same colour as a CSS rule for the toolkit's window node.
inline constexpr const char* kSurfaceWindowCss =
    "window { background-color: #" LUMIVANE_SURFACE_HEX "; }";

}  // namespace lumivane::shell
