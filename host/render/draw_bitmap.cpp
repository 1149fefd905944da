/*
 * Paints palette bitmaps by writing straight into the pixel memory of an ARGB32 cairo surface,
 * beside any cairo context that draws on the same surface. check_bitmap proves that the pixel
 * count and the colour indices fit; draw_bitmap relies on that and only clips, so the check has to
 * come first. The renderer checks a picture's bitmaps before it creates the canvas.
 */
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "render/draw.h"

namespace gaugehost {

namespace {

constexpr uint32_t OPAQUE = 0xFF000000u;
constexpr uint32_t PURE_BLACK = 0x000000u;

// The height may be negative. It is widened before abs because the lowest 32-bit value has no
// positive counterpart in 32 bits.
int64_t row_count(const Dib& dib) { return std::abs(int64_t(dib.height)); }

}  // namespace

void check_bitmap(const DrawBitmap& op) {
  if (!op.dib) throw std::invalid_argument("bitmap operation without a bitmap");
  const Dib& dib = *op.dib;
  if (dib.width < 0) throw std::invalid_argument("bitmap of negative width " + std::to_string(dib.width));
  const uint64_t count = uint64_t(dib.width) * uint64_t(row_count(dib));
  if (dib.pixels.size() < count) {
    throw std::invalid_argument("bitmap holds " + std::to_string(dib.pixels.size()) + " pixels, needs " +
                                std::to_string(count));
  }
  // Only the first count indices are looked at, so surplus pixels don't matter. For an empty
  // bitmap max_element returns end, which must not be dereferenced, and no palette is needed.
  auto end = dib.pixels.begin() + ptrdiff_t(count);
  auto highest = std::max_element(dib.pixels.begin(), end);
  if (highest != end && *highest >= dib.palette.size()) {
    throw std::invalid_argument("bitmap uses colour " + std::to_string(*highest) + " of a palette of " +
                                std::to_string(dib.palette.size()));
  }
}

void draw_bitmap(cairo_surface_t* canvas, const DrawBitmap& op, int scale) {
  const Dib& dib = *op.dib;
  const int64_t picture_width = cairo_image_surface_get_width(canvas) / scale;
  const int64_t picture_height = cairo_image_surface_get_height(canvas) / scale;
  const int64_t stride = cairo_image_surface_get_stride(canvas);

  // The part of the bitmap that lands on the picture, in bitmap pixels. In
  // int64 so that a bitmap placed far off clips instead of overflowing.
  const int64_t x_begin = std::clamp<int64_t>(-int64_t(op.x), 0, dib.width);
  // For example, a bitmap 10 wide at x = -3 on a picture 5 wide gives x_begin 3 and x_end 8:
  // columns 3 to 7 land on picture columns 0 to 4. Wholly outside, both ends clamp to the same
  // value and the loop does not run.
  const int64_t x_end = std::clamp<int64_t>(picture_width - op.x, 0, dib.width);
  const int64_t y_begin = std::clamp<int64_t>(-int64_t(op.y), 0, row_count(dib));
  const int64_t y_end = std::clamp<int64_t>(picture_height - op.y, 0, row_count(dib));

  // Cairo must finish its pending drawing before the memory is touched directly, and be told
  // afterwards with mark_dirty, because texts are drawn on the same surface between bitmaps.
  cairo_surface_flush(canvas);
  unsigned char* data = cairo_image_surface_get_data(canvas);
  for (int64_t y = y_begin; y < y_end; ++y) {
    for (int64_t x = x_begin; x < x_end; ++x) {
      const uint32_t rgb = dib.rgb(int(x), int(y)) & 0xFFFFFFu;
      if (op.black_transparent && rgb == PURE_BLACK) continue;
      const int64_t left = (op.x + x) * scale, top = (op.y + y) * scale;
      for (int64_t cy = top; cy < top + scale; ++cy) {
        auto* row = reinterpret_cast<uint32_t*>(data + cy * stride);
        // With full alpha the premultiplied colour the surface stores equals the plain colour, so
        // no conversion is needed.
        std::fill(row + left, row + left + scale, OPAQUE | rgb);
      }
    }
  }
  cairo_surface_mark_dirty(canvas);
}

}  // namespace gaugehost
