// Legends and numerals, rendered glyph by glyph with FreeType from font files
// named by path (no font lookup), with fixed hinting, so every machine paints
// the same pixels.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "palette.h"

namespace art {

enum class Typeface {
  SansBold,  // legends
  MonoBold,  // the painted channel digit, matching the windows' typewriter digits
};

// A pixel box, both corners inclusive.
struct Box {
  int x0, y0, x1, y1;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};

// Ink coverage of a rendered text, trimmed to the inked pixels.
struct Coverage {
  int width = 0, height = 0;
  std::vector<uint8_t> alpha;  // width * height, rows top-down
};

// Renders text whose capitals are about cap_px tall (hinting settles on whole
// pixel sizes), its glyphs widened or narrowed by x_scale, with tracking_px
// extra pixels between letters.
Coverage render_text(Typeface face, std::string_view text, double cap_px, double x_scale = 1.0,
                     double tracking_px = 0.0);

// Paints the text so that its ink fills the box: as tall as fits, narrowed if
// need be, spaced out to the box width.
void letter_in_box(cairo_t* cr, Typeface face, std::string_view text, Box box, Rgb colour);

// Paints the text with capitals cap_px tall, its ink centred on (cx, cy).
void letter_centred(cairo_t* cr, Typeface face, std::string_view text, double cap_px, double cx, double cy,
                    Rgb colour);

}  // namespace art
