/*
 * Validates a picture, paints it onto a cairo image surface and hands the result out as plain ARGB
 * values, PNG bytes or a PNG file. The three public functions share one path: draw runs
 * check_picture, creates the canvas and applies the operations in order, bitmaps through
 * draw_bitmap and texts through draw_text. Each call has its own canvas and context, released by
 * the unique_ptr deleters even when an operation throws.
 */
#include "render/renderer.h"

#include <cairo.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "render/draw.h"

namespace gaugehost {

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// The scale and side limits are tested before they are multiplied, so the product is at most 4096
// * 16 = 65536 and cannot overflow an int. A side of 4096 passes at scale 2 (8192) and is refused
// at scale 3 (12288).
void check_picture(const Picture& picture, int scale) {
  if (scale < 1 || scale > MAX_SCALE) {
    throw std::invalid_argument("scale " + std::to_string(scale) + " outside 1.." + std::to_string(MAX_SCALE));
  }
  for (int side : {picture.width, picture.height}) {
    if (side < 1 || side > MAX_PICTURE_SIDE) {
      throw std::invalid_argument("picture of " + std::to_string(picture.width) + " by " +
                                  std::to_string(picture.height) + " pixels: each side must be 1.." +
                                  std::to_string(MAX_PICTURE_SIDE));
    }
    if (side * scale > MAX_SURFACE_SIDE) {
      throw std::invalid_argument("picture of " + std::to_string(picture.width) + " by " +
                                  std::to_string(picture.height) + " at scale " + std::to_string(scale) +
                                  " exceeds " + std::to_string(MAX_SURFACE_SIDE) + " pixels a side");
    }
  }
  // draw_bitmap does not check its input, so the bitmaps are checked here, before a canvas is
  // allocated or anything is painted.
  for (const DrawOp& op : picture.ops) {
    if (auto* bitmap = std::get_if<DrawBitmap>(&op)) check_bitmap(*bitmap);
  }
}

Surface draw(const Picture& picture, int scale) {
  check_picture(picture, scale);
  Surface canvas(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width * scale, picture.height * scale));
  if (cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot create a canvas of " + std::to_string(picture.width * scale) + " by " +
                             std::to_string(picture.height * scale));
  }
  Context cr(cairo_create(canvas.get()));
  // The scale applies to what is drawn through the context, so draw_text works in picture pixels.
  // draw_bitmap bypasses the context and is therefore given the scale itself.
  cairo_scale(cr.get(), scale, scale);
  for (const DrawOp& op : picture.ops) {
    std::visit(
        [&](const auto& o) {
          if constexpr (std::is_same_v<std::decay_t<decltype(o)>, DrawBitmap>) {
            draw_bitmap(canvas.get(), o, scale);
          } else {
            draw_text(cr.get(), o);
          }
        },
        op);
  }
  // The context is let go and the surface flushed so that callers can read the pixel memory
  // directly.
  cr.reset();
  cairo_surface_flush(canvas.get());
  return canvas;
}

// Cairo hands over the PNG in successive pieces; closure is the vector that render_png passed in,
// and each piece goes at its end.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Pixels render_argb(const Picture& picture, int scale) {
  Surface canvas = draw(picture, scale);
  Pixels pixels;
  pixels.width = cairo_image_surface_get_width(canvas.get());
  pixels.height = cairo_image_surface_get_height(canvas.get());
  pixels.argb.reserve(size_t(pixels.width) * size_t(pixels.height));
  const int stride = cairo_image_surface_get_stride(canvas.get());
  const unsigned char* data = cairo_image_surface_get_data(canvas.get());
  for (int y = 0; y < pixels.height; ++y) {
    // The stride is in bytes and may exceed four times the width, so rows are located by bytes
    // before the cast to pixels.
    auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
    for (int x = 0; x < pixels.width; ++x) {
      // The canvas holds premultiplied colour; undo it the way the PNG writer does.
      const uint32_t p = row[x];
      const uint32_t alpha = p >> 24;
      // Alpha 0 would divide by zero below and carries no colour; at alpha 255 the stored and
      // plain colours are the same.
      if (alpha == 0 || alpha == 255) {
        pixels.argb.push_back(alpha == 0 ? 0 : p);
        continue;
      }
      // Adding alpha / 2 rounds to nearest: a stored channel of 64 at alpha 128 gives (64 * 255 +
      // 64) / 128 = 128. A premultiplied channel never exceeds its alpha, so the result stays
      // within 255 and does not spill into the next channel.
      auto channel = [&](int shift) { return ((((p >> shift) & 0xFF) * 255 + alpha / 2) / alpha) << shift; };
      pixels.argb.push_back((alpha << 24) | channel(16) | channel(8) | channel(0));
    }
  }
  return pixels;
}

std::vector<uint8_t> render_png(const Picture& picture, int scale) {
  Surface canvas = draw(picture, scale);
  std::vector<uint8_t> png;
  if (cairo_surface_write_to_png_stream(canvas.get(), append_bytes, &png) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot encode the picture as PNG");
  }
  return png;
}

void write_png(const Picture& picture, const std::string& path, int scale) {
  // Encoded before the file is opened, because opening truncates: a picture that cannot be drawn
  // leaves an existing file as it was.
  std::vector<uint8_t> png = render_png(picture, scale);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  // Closing writes out what is still buffered, so the test below covers a failed open, write or
  // final flush alike.
  file.close();
  if (!file) throw std::runtime_error("cannot write PNG file " + path);
}

}  // namespace gaugehost
