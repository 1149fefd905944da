/*
 * Holds a Cairo image surface that callers draw on through cr(), or that paste writes to directly,
 * and finally reduces it to palette indices with quantize. Both methods read or write raw pixels,
 * so they flush pending Cairo drawing first, and paste marks the surface dirty so that later
 * drawing sees its changes.
 */
#include "canvas.h"

#include <map>

namespace art {

void set_colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

Canvas::Canvas(int width, int height, Rgb fill)
    : width_(width),
      height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)),
      cr_(cairo_create(surface_)) {
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
  set_colour(cr_, fill);
  cairo_paint(cr_);
}

Canvas::~Canvas() {
  // The canvas owns both handles, which is why copying is deleted: a copy would release them
  // twice.
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

void Canvas::paste(const IndexedImage& image, int x, int y, bool skip_black) {
  cairo_surface_flush(surface_);
  unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  const auto& table = palette();
  for (int row = 0; row < image.height; ++row) {
    for (int col = 0; col < image.width; ++col) {
      const uint8_t index = image.at(col, row);
      const int tx = x + col, ty = y + row;
      // Clips pixel by pixel, so a picture may overlap any edge: pasted at x = -2 it just loses
      // its first two columns.
      if ((skip_black && index == kBlackIndex) || tx < 0 || ty < 0 || tx >= width_ || ty >= height_) continue;
      auto* px = reinterpret_cast<uint32_t*>(data + ty * stride) + tx;
      *px = table[index];  // RGB24 keeps 0x00RRGGBB in native order, as the table does
    }
  }
  cairo_surface_mark_dirty(surface_);
}

IndexedImage Canvas::quantize(PaletteChoice choice, const std::function<bool(int, int)>& see_through) const {
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  IndexedImage out(width_, height_);
  // Remembers the index found for each colour, so the search through the palette runs once per
  // distinct colour. The key needs no choice, since that is fixed for the whole call.
  std::map<uint32_t, uint8_t> memo;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      if (see_through && see_through(x, y)) {
        out.at(x, y) = kBlackIndex;
        continue;
      }
      // The top byte of an RGB24 pixel is unused and may hold anything, so it is masked off before
      // the value serves as a key.
      const uint32_t v = reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFFu;
      auto [it, fresh] = memo.try_emplace(v, 0);
      // nearest passes over kBlackIndex, which keeps that index for the see-through pixels alone.
      if (fresh) it->second = nearest(Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}, choice);
      out.at(x, y) = it->second;
    }
  }
  return out;
}

}  // namespace art
