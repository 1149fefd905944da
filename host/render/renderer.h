// Turns a Picture into pixels and into PNG bytes.
//
// The picture is drawn in its draw order onto a canvas of width x height
// pixels that starts fully transparent (what the gauge leaves undrawn is not
// the gauge's). At scale s every bitmap pixel becomes an s x s block, so the
// art stays crisp, and texts are laid out in picture pixels but rasterised at
// the scaled size, so they stay sharp instead of being blown-up 1x glyphs.
//
// Output is deterministic: the same Picture and scale give the same pixels and
// the same PNG bytes (fixed font files, fixed antialiasing, no hinting, no
// timestamp chunk).
//
// Throws std::invalid_argument for a scale outside 1..MAX_SCALE, a picture
// side outside 1..MAX_PICTURE_SIDE, a scaled side above MAX_SURFACE_SIDE, and
// a DrawBitmap whose Dib is missing or inconsistent (pixel count, palette
// index); std::runtime_error when a font file cannot be loaded or a PNG file
// cannot be written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/picture.h"

namespace gaugehost {

inline constexpr int MAX_SCALE = 16;
inline constexpr int MAX_PICTURE_SIDE = 4096;
inline constexpr int MAX_SURFACE_SIDE = 8192;  // after scaling: at most 256 MiB of pixels

// Rendered pixels, rows top-down.
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;  // 0xAARRGGBB, not premultiplied: what the PNG holds

  uint32_t at(int x, int y) const { return argb[size_t(y) * size_t(width) + size_t(x)]; }
};

Pixels render_argb(const Picture& picture, int scale = 1);
std::vector<uint8_t> render_png(const Picture& picture, int scale = 1);
void write_png(const Picture& picture, const std::string& path, int scale = 1);

}  // namespace gaugehost
