/*
 * Renders text to a trimmed coverage mask with FreeType and paints that mask in one colour through
 * Cairo. render_text does the rendering for both public painters: letter_in_box calls it
 * repeatedly while searching for a size, width and spacing that fit, letter_centred calls it once.
 * Font faces are loaded on first use and shared for the life of the program, and their size
 * setting is shared state, so render_text sets it on every call before loading glyphs.
 */
#include "lettering.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "canvas.h"

namespace art {
namespace {

#ifndef ZARN_FONT_DIR
// A build that defines this must give a quoted string literal, because font_path joins it to the
// file name by literal concatenation.
#define ZARN_FONT_DIR "/usr/share/fonts/truetype/liberation"
#endif

// Hinting fixed to FreeType's light mode: vertical stems snap to the pixel
// grid, which keeps capitals a few pixels tall legible without distorting
// their widths.
constexpr FT_Int32 kLoadFlags = FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL;

std::string font_path(Typeface face) {
  switch (face) {
    case Typeface::SansBold: return ZARN_FONT_DIR "/LiberationSans-Bold.ttf";
    case Typeface::MonoBold: return ZARN_FONT_DIR "/LiberationMono-Bold.ttf";
  }
  throw std::logic_error("unknown typeface");
}

// Owns the FreeType library and every face opened from it. Callers borrow the handles that face()
// returns and must not free them.
class FontLibrary {
 public:
  FontLibrary() {
    if (FT_Init_FreeType(&library_)) throw std::runtime_error("FreeType did not start");
  }
  ~FontLibrary() {
    // Faces go before the library, since FT_Done_FreeType releases the faces still open and their
    // handles would then dangle.
    for (auto& [face, ft] : faces_) FT_Done_Face(ft);
    FT_Done_FreeType(library_);
  }
  FT_Face face(Typeface which) {
    auto it = faces_.find(which);
    if (it != faces_.end()) return it->second;
    FT_Face ft = nullptr;
    const std::string path = font_path(which);
    // A failed load throws before anything is cached, so a later call tries the file again.
    if (FT_New_Face(library_, path.c_str(), 0, &ft)) throw std::runtime_error("cannot load font " + path);
    faces_.emplace(which, ft);
    return ft;
  }

 private:
  FT_Library library_ = nullptr;
  std::map<Typeface, FT_Face> faces_;
};

FontLibrary& fonts() {
  static FontLibrary library;
  return library;
}

// Capital height as a fraction of the em, from the outline of "H".
double cap_ratio(FT_Face face) {
  // Unscaled metrics are in font units and do not depend on the size last set on the shared face.
  // A height of 1400 in an em of 2000 would give 0.7.
  if (FT_Load_Char(face, 'H', FT_LOAD_NO_SCALE)) throw std::runtime_error("font has no H");
  return double(face->glyph->metrics.height) / double(face->units_per_EM);
}

void mask_with(cairo_t* cr, const Coverage& ink, int x, int y, Rgb colour) {
  // Cairo wants A8 rows at its own aligned stride, 8 bytes for a width of 5, so the tightly packed
  // coverage is copied row by row.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, ink.width);
  std::vector<unsigned char> buffer(size_t(stride) * size_t(ink.height), 0);
  for (int row = 0; row < ink.height; ++row)
    std::copy_n(&ink.alpha[size_t(row) * size_t(ink.width)], ink.width, &buffer[size_t(row) * size_t(stride)]);
  cairo_surface_t* mask =
      cairo_image_surface_create_for_data(buffer.data(), CAIRO_FORMAT_A8, ink.width, ink.height, stride);
  set_colour(cr, colour);
  cairo_mask_surface(cr, mask, x, y);
  // The surface only borrows the buffer's memory, so it has to be destroyed before the buffer
  // leaves scope.
  cairo_surface_destroy(mask);
}

}  // namespace

Coverage render_text(Typeface which, std::string_view text, double cap_px, double x_scale, double tracking_px) {
  FT_Face face = fonts().face(which);
  // With a ratio of 0.7, capitals 7 pixels tall need an em of 10.
  const double em = cap_px / cap_ratio(face);
  // Sizes are in 1/64 point, and at 72 dpi a point is a pixel, so an em of 10 is passed as 640.
  // Only the horizontal size takes x_scale.
  if (FT_Set_Char_Size(face, FT_F26Dot6(std::lround(em * x_scale * 64)), FT_F26Dot6(std::lround(em * 64)), 72, 72))
    throw std::runtime_error("cannot size font");

  // Lay the glyphs on a generous canvas, baseline at `base`, then trim.
  const int pad = int(std::ceil(em)) * 2;
  const int canvas_w = pad * 2 + int(std::ceil(em * x_scale * 1.5)) * int(text.size() + 1);
  const int canvas_h = pad * 3;
  const int base = pad * 2;
  std::vector<uint8_t> canvas(size_t(canvas_w) * size_t(canvas_h), 0);
  FT_Pos pen = FT_Pos(pad) * 64;
  // Each byte is taken as one character code; the cast to unsigned char keeps codes above 127 from
  // turning negative.
  for (char ch : text) {
    if (FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(ch)), kLoadFlags))
      throw std::runtime_error("cannot render glyph");
    const FT_GlyphSlot g = face->glyph;
    // The pen counts 1/64 pixels and adding 32 rounds to the nearest whole one: 1320 (20.6 pixels)
    // becomes 21.
    const int left = int((pen + 32) >> 6) + g->bitmap_left;
    // bitmap_top counts upwards from the baseline while rows count downwards, hence the
    // subtraction.
    const int top = base - g->bitmap_top;
    for (unsigned row = 0; row < g->bitmap.rows; ++row)
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int x = left + int(col), y = top + int(row);
        if (x < 0 || y < 0 || x >= canvas_w || y >= canvas_h) throw std::logic_error("glyph outside its canvas");
        uint8_t& dst = canvas[size_t(y) * size_t(canvas_w) + size_t(x)];
        // Where neighbouring glyphs overlap, the stronger coverage wins, so sums cannot overflow a
        // byte.
        dst = std::max(dst, g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col]);
      }
    // Tracking also follows the last letter, but it leaves no ink and the trim below drops it.
    pen += g->advance.x + FT_Pos(std::lround(tracking_px * 64));
  }

  // The bounds start inside out, so the first inked pixel sets all four, and x1 still at -1 means
  // there was no ink. Empty or blank text then returns a 0 x 0 Coverage.
  int x0 = canvas_w, y0 = canvas_h, x1 = -1, y1 = -1;
  for (int y = 0; y < canvas_h; ++y)
    for (int x = 0; x < canvas_w; ++x)
      if (canvas[size_t(y) * size_t(canvas_w) + size_t(x)]) {
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  Coverage ink;
  if (x1 < 0) return ink;
  ink.width = x1 - x0 + 1;
  ink.height = y1 - y0 + 1;
  ink.alpha.resize(size_t(ink.width) * size_t(ink.height));
  for (int y = 0; y < ink.height; ++y)
    std::copy_n(&canvas[size_t(y0 + y) * size_t(canvas_w) + size_t(x0)], ink.width,
                &ink.alpha[size_t(y) * size_t(ink.width)]);
  return ink;
}

void letter_in_box(cairo_t* cr, Typeface face, std::string_view text, Box box, Rgb colour) {
  // Hinted glyphs come only in whole-pixel sizes, so the fit goes in steps:
  // the largest size whose ink (capitals, and glyphs such as "/" that reach
  // beyond them) fits the box height; then the widest glyphs, within reason,
  // that fit its width; then the spare columns spread between the letters.
  constexpr double kStep = 0.01;
  double cap = box.height() + 1;
  Coverage ink;
  do {
    // For a box 10 pixels high the first size tried is 10.96, then 10.92 and so on. The search
    // gives up near 1 even if the ink is still too tall.
    cap -= 4 * kStep;
    ink = render_text(face, text, cap);
  } while (ink.height > box.height() && cap > 1);
  constexpr double kWidest = 1.15, kNarrowest = 0.5;  // glyph shapes stay believable within these
  // Starts one step above the limit because the loop subtracts before it renders, making 1.15 the
  // first width tried.
  double x_scale = kWidest + kStep;
  do {
    x_scale -= kStep;
    ink = render_text(face, text, cap, x_scale);
  } while (ink.width > box.width() && x_scale > kNarrowest);
  if (text.size() > 1 && ink.width < box.width()) {
    // A box 40 wide with 34 columns of ink and 4 letters leaves 6 columns for 3 gaps, so 2 pixels
    // each.
    double tracking = double(box.width() - ink.width) / double(text.size() - 1);
    Coverage tracked = render_text(face, text, cap, x_scale, tracking);
    // Rounding each letter to a whole pixel can push the ink past the box, so the tracking shrinks
    // by the pen's smallest unit until it fits.
    while (tracked.width > box.width() && tracking > 0) {
      tracking -= 1.0 / 64;
      tracked = render_text(face, text, cap, x_scale, tracking);
    }
    ink = std::move(tracked);
  }
  mask_with(cr, ink, box.x0, box.y0, colour);
}

void letter_centred(cairo_t* cr, Typeface face, std::string_view text, double cap_px, double cx, double cy,
                    Rgb colour) {
  const Coverage ink = render_text(face, text, cap_px);
  // The trimmed ink is centred, not the advance widths: 7 columns around cx = 20 start at 16.5,
  // which rounds to 17.
  mask_with(cr, ink, int(std::lround(cx - ink.width / 2.0)), int(std::lround(cy - ink.height / 2.0)), colour);
}

}  // namespace art
