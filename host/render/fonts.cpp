/*
 * Turns a Windows face name and weight into a font file path, and that path into a cairo font face
 * with the height of its text cell. draw_text calls font_file_for and passes the result to
 * load_font, which opens the file with FreeType, measures it through describe and keeps the
 * outcome in a map keyed by path. The map and the FreeType library handle are shared by all
 * callers and guarded by one mutex.
 */
#include "render/fonts.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>

namespace gaugehost {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

struct FaceFamily {
  std::string_view windows_name;
  std::string_view file_stem;
};

constexpr FaceFamily FAMILIES[] = {
    {.windows_name = "Courier New", .file_stem = "LiberationMono"},
    {.windows_name = "Arial", .file_stem = "LiberationSans"},
    {.windows_name = "Times New Roman", .file_stem = "LiberationSerif"},
};
constexpr std::string_view FALLBACK_STEM = "LiberationMono";
constexpr int BOLD_WEIGHT = 600;  // Windows' semibold and heavier

// The cell of a Windows text line comes from the OS/2 table's Windows ascent
// and descent; fonts without that table fall back to the horizontal header.
Font describe(FT_Face ft) {
  double units = ft->units_per_EM > 0 ? ft->units_per_EM : 1000.0;
  auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  Font font;
  // FreeType marks a missing OS/2 table with version 0xFFFF. The Windows descent counts downwards
  // as a positive number, whereas the horizontal header's descender is normally negative, hence
  // the sign change in the other branch.
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    font.ascent = os2->usWinAscent / units;
    font.descent = os2->usWinDescent / units;
  } else {
    font.ascent = ft->ascender / units;
    font.descent = -ft->descender / units;
  }
  // draw_text divides by the cell height, so it must be positive; these values make the cell
  // exactly one em high.
  if (font.ascent + font.descent <= 0) {
    font.ascent = 0.8;
    font.descent = 0.2;
  }
  return font;
}

}  // namespace

std::string font_file_for(std::string_view face_name, int weight) {
  std::string_view stem = FALLBACK_STEM;
  for (const FaceFamily& family : FAMILIES) {
    if (same_name(face_name, family.windows_name)) stem = family.file_stem;
  }
  std::string path = GAUGEHOST_FONT_DIR;
  path += '/';
  path += stem;
  // The threshold is inclusive: 600 takes the bold file, 599 the regular one.
  path += weight >= BOLD_WEIGHT ? "-Bold.ttf" : "-Regular.ttf";
  return path;
}

const Font& load_font(const std::string& path) {
  static std::mutex mutex;
  static FT_Library library = nullptr;
  static std::map<std::string, Font> loaded;

  // Held while the file is loaded too, so two threads asking for the same path cannot both load
  // it.
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  if (!library && FT_Init_FreeType(&library) != 0) {
    // Leaves the handle null so that a later call tries to start FreeType again.
    library = nullptr;
    throw std::runtime_error("cannot start the font engine");
  }
  FT_Face ft = nullptr;
  if (FT_New_Face(library, path.c_str(), 0, &ft) != 0) {
    throw std::runtime_error("cannot load font file " + path);
  }
  Font font = describe(ft);
  font.face = cairo_ft_font_face_create_for_ft_face(ft, 0);
  // The cairo face refers to the FreeType face without owning it, so on failure the cairo face is
  // released first. On success the FreeType face must stay open.
  if (cairo_font_face_status(font.face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(font.face);
    FT_Done_Face(ft);
    throw std::runtime_error("cannot use font file " + path);
  }
  // References to std::map elements survive later insertions, so the caller may use the result
  // after the lock is gone.
  return loaded.emplace(path, font).first->second;
}

}  // namespace gaugehost
