/*
 * Decodes a PNG with gdk-pixbuf and checks that it has the expected size and an 8-bit RGBA layout.
 * It then copies the pixels row by row into a packed RgbaImage. The two deleters let unique_ptr
 * release the pixbuf and any GError on every return path, and failures come back as a message.
 */
#include "window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>

namespace lumivane::tools {

namespace {

struct PixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

std::expected<RgbaImage, std::string> read_rgba_png(const std::filesystem::path& png,
                                                    std::uint32_t width, std::uint32_t height) {
  GError* raw_error = nullptr;
  // On success raw_error stays null, so `error` below holds nothing.
  std::unique_ptr<GdkPixbuf, PixbufUnref> pixbuf(gdk_pixbuf_new_from_file(png.c_str(), &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!pixbuf) {
    return std::unexpected("cannot decode " + png.string() + ": " +
                           (error ? error->message : "unknown error"));
  }

  const int w = gdk_pixbuf_get_width(pixbuf.get());
  const int h = gdk_pixbuf_get_height(pixbuf.get());
  // A size mismatch is an error; the image is never scaled.
  if (static_cast<std::uint32_t>(w) != width || static_cast<std::uint32_t>(h) != height) {
    return std::unexpected(png.string() + " is " + std::to_string(w) + "x" + std::to_string(h) +
                           ", expected " + std::to_string(width) + "x" + std::to_string(height));
  }
  // The copy below assumes 4 bytes a pixel, so a PNG without alpha, which decodes to 3 channels,
  // is rejected here.
  if (gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB ||
      !gdk_pixbuf_get_has_alpha(pixbuf.get()) || gdk_pixbuf_get_n_channels(pixbuf.get()) != 4 ||
      gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) {
    return std::unexpected(png.string() + " is not 8-bit RGBA");
  }

  RgbaImage image{width, height, {}};
  // For a 32×32 icon, row_bytes is 128 and the pixel buffer is 4096 bytes.
  const std::size_t row_bytes = std::size_t{width} * 4;
  image.pixels.resize(row_bytes * height);
  // Rows may be padded in the pixbuf; the record holds them packed.
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  // Each row is read from the start of its stride-spaced row, so any padding beyond row_bytes is
  // skipped; with a stride of 132, 4 bytes a row would be left out.
  for (std::size_t row = 0; row < height; ++row) {
    std::copy_n(pixels + row * stride, row_bytes,
                image.pixels.begin() + static_cast<std::ptrdiff_t>(row * row_bytes));
  }
  return image;
}

}  // namespace lumivane::tools
