// The fonts texts are drawn with. A gauge names a Windows font face and weight;
// the renderer draws with the metric-compatible Liberation font file for it,
// loaded by path so that every machine draws the same glyphs, whatever its
// font configuration.
#pragma once

#include <string>
#include <string_view>

typedef struct _cairo_font_face cairo_font_face_t;

namespace gaugehost {

// "Courier New" -> LiberationMono, "Arial" -> LiberationSans, "Times New
// Roman" -> LiberationSerif (names compared without regard to case), anything
// else -> LiberationMono; weight 600 and above takes the Bold file. The result
// is a full path inside the font folder the build was configured with.
std::string font_file_for(std::string_view face_name, int weight);

struct Font {
  cairo_font_face_t* face = nullptr;  // owned by the font cache, alive until exit
  // The Windows text cell, per unit of font size (em): the cell of a line is
  // ascent + descent high, its baseline ascent below its top.
  double ascent = 0, descent = 0;
};

// Loads a font file once and keeps it for the life of the process (cairo may
// hold on to a face after its last use, so faces are never freed). Safe to call
// from several threads. Throws std::runtime_error naming the file if it cannot
// be read as a font.
const Font& load_font(const std::string& path);

}  // namespace gaugehost
