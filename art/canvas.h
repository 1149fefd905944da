// An RGB drawing surface (Cairo) that ends as an IndexedImage in the shared
// palette. Antialiasing is fixed to grey coverage so that every run draws the
// same pixels.
#pragma once

#include <cairo.h>

#include <functional>

#include "indexed_image.h"
#include "palette.h"

namespace art {

class Canvas {
 public:
  Canvas(int width, int height, Rgb fill);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_t* cr() const { return cr_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Copies a palette picture onto the surface at (x, y); with skip_black its
  // pure-black pixels let the surface show through, as the hosts draw icons.
  void paste(const IndexedImage& image, int x, int y, bool skip_black);

  // Maps every pixel to the nearest allowed palette entry. Pixels for which
  // see_through(x, y) holds become pure black; no other pixel does.
  IndexedImage quantize(PaletteChoice choice, const std::function<bool(int, int)>& see_through = {}) const;

 private:
  int width_, height_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

void set_colour(cairo_t* cr, Rgb c);

}  // namespace art
