// Text in a box, laid out the way the Windows text-drawing call lays out one
// font's text: lines of one cell height each, aligned by their advance widths
// (not their ink), the cell being the font's Windows ascent plus descent.
//
// The gauge names a font face and weight but no size; the size follows from
// the box: one line's cell is as high as the box (for text that breaks into n
// lines, a 1/n share of it), shrunk when the widest line's advance is wider
// than the box. A bold mono digit then fills a digit window as it should: in a
// 25 by 35 box its ink is about 16 pixels wide and 21 high, in an 18 by 22 box
// about 10 by 13. Centring the cell rather than the ink leaves a digit a pixel
// or two above the box's middle, the room of the descent showing below it, as
// with the Windows text-drawing call.
//
// Only the text is painted, in the fore colour: the box keeps whatever the
// operations before it painted there (the window the background art paints for
// it), so the back colour is not drawn.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "render/draw.h"
#include "render/fonts.h"

namespace gaugehost {

namespace {

std::vector<std::string_view> split_lines(std::string_view text, bool single_line) {
  if (single_line) return {text};
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// Gauge texts are 8-bit characters; each byte is taken as the Latin-1 code
// point of the same value, so any byte string gives valid UTF-8 for cairo.
std::string latin1_to_utf8(std::string_view text) {
  std::string utf8;
  for (unsigned char c : text) {
    if (c == 0) break;  // cairo takes C strings
    if (c < 0x80) {
      utf8 += char(c);
    } else {
      utf8 += char(0xC0 | (c >> 6));
      utf8 += char(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

double advance(cairo_t* cr, const std::string& utf8) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, utf8.c_str(), &extents);
  return extents.x_advance;
}

void set_fixed_font_options(cairo_t* cr) {
  // No hinting: glyph outlines and advances scale exactly, so a picture drawn
  // at scale 3 is the 1x picture at three times the resolution, and no
  // setting of the machine changes a pixel.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

void set_colour(cairo_t* cr, uint32_t colorref) {
  cairo_set_source_rgb(cr, (colorref & 0xFF) / 255.0, ((colorref >> 8) & 0xFF) / 255.0,
                       ((colorref >> 16) & 0xFF) / 255.0);
}

}  // namespace

void draw_text(cairo_t* cr, const DrawText& op) {
  if (op.width <= 0 || op.height <= 0) return;
  const bool single_line = op.format & dt::SINGLELINE;
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(op.text, single_line)) lines.push_back(latin1_to_utf8(line));
  if (lines.size() == 1 && lines[0].empty()) return;

  const Font& font = load_font(font_file_for(op.font_face, op.font_weight));
  const double cell_per_em = font.ascent + font.descent;

  cairo_save(cr);
  cairo_rectangle(cr, op.x, op.y, op.width, op.height);
  cairo_clip(cr);
  cairo_set_font_face(cr, font.face);
  set_fixed_font_options(cr);

  // Advances grow linearly with the size (no hinting), so measure once at
  // size 1 and scale.
  cairo_set_font_size(cr, 1.0);
  std::vector<double> widths;
  for (const std::string& line : lines) widths.push_back(advance(cr, line));
  const double widest = *std::max_element(widths.begin(), widths.end());
  double size = op.height / (cell_per_em * double(lines.size()));
  if (widest * size > op.width) size = op.width / widest;
  cairo_set_font_size(cr, size);
  set_colour(cr, op.fore_colour);

  const double cell = cell_per_em * size;
  // The box is the module's: its edges are summed as doubles, never as int.
  const double box_x = op.x, box_y = op.y, box_width = op.width, box_height = op.height;
  double first_top = box_y;
  if (single_line && (op.format & dt::VCENTER)) {
    first_top = box_y + (box_height - cell) / 2;
  } else if (single_line && (op.format & dt::BOTTOM)) {
    first_top = box_y + box_height - cell;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const double width = widths[i] * size;
    double left = box_x;
    if (op.format & dt::CENTER) {
      left = box_x + (box_width - width) / 2;
    } else if (op.format & dt::RIGHT) {
      left = box_x + box_width - width;
    }
    cairo_move_to(cr, left, first_top + double(i) * cell + font.ascent * size);
    cairo_show_text(cr, lines[i].c_str());
  }
  cairo_restore(cr);
}

}  // namespace gaugehost
