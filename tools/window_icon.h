#pragma once
// The default window icon, decoded from its PNG when the program is built so
// the program carries plain RGBA pixels and decodes no image at start-up.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace lumivane::tools {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, 4 bytes a pixel, no padding
};

// Decodes `png`, which must be `width` × `height` pixels, 8 bits a sample,
// with an alpha channel.
std::expected<RgbaImage, std::string> read_rgba_png(const std::filesystem::path& png,
                                                    std::uint32_t width, std::uint32_t height);

}  // namespace lumivane::tools
