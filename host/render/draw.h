// The two kinds of draw operation, each onto a cairo canvas. Internal to the
// renderer: renderer.cpp sets the canvas up and calls these in picture order.
#pragma once

#include <cairo.h>

#include "render/picture.h"

namespace gaugehost {

// Throws std::invalid_argument when the bitmap's Dib is missing or does not
// hold the pixels and palette entries that its size and indices promise.
void check_bitmap(const DrawBitmap& op);

// Copies the bitmap's palette colours, each pixel as a scale x scale block,
// clipped to the canvas. `canvas` is an ARGB32 image surface.
void draw_bitmap(cairo_surface_t* canvas, const DrawBitmap& op, int scale);

// Draws the text into its box; `cr` maps picture pixels to canvas pixels.
void draw_text(cairo_t* cr, const DrawText& op);

}  // namespace gaugehost
