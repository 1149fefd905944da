// Small builders and measures shared by the renderer tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/renderer.h"

namespace gaugehost::test {

inline constexpr uint32_t OPAQUE = 0xFF000000u;

// A top-down 8-bit bitmap from its palette and its rows of palette indices.
inline Dib make_dib(int width, int height, std::vector<uint32_t> palette, std::vector<uint8_t> pixels) {
  Dib dib;
  dib.width = width;
  dib.height = height;
  dib.bit_count = 8;
  dib.palette = std::move(palette);
  dib.pixels = std::move(pixels);
  return dib;
}

// A one-colour bitmap, e.g. a painted window for a text to lie on.
inline Dib solid_dib(int width, int height, uint32_t rgb) {
  return make_dib(width, height, {rgb}, std::vector<uint8_t>(size_t(width) * size_t(height), 0));
}

inline DrawText digit_text(int x, int y, int width, int height, std::string text, uint32_t fore_colour) {
  return DrawText{.x = x,
                  .y = y,
                  .width = width,
                  .height = height,
                  .text = std::move(text),
                  .font_face = "Courier New",
                  .font_weight = 700,
                  .fore_colour = fore_colour,
                  .back_colour = 0,
                  .format = dt::CENTER | dt::VCENTER | dt::SINGLELINE};
}

// The part of a rendering inside a rectangle.
inline Pixels crop(const Pixels& pixels, int x, int y, int width, int height) {
  Pixels part;
  part.width = width;
  part.height = height;
  for (int row = y; row < y + height; ++row) {
    for (int column = x; column < x + width; ++column) part.argb.push_back(pixels.at(column, row));
  }
  return part;
}

// Where text ink lies: pixels that differ from the background they were drawn
// on, each weighted by how far it moved towards the text's colour.
struct Ink {
  int count = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive bounds
  double centre_x = 0, centre_y = 0;                           // weighted centroid, pixel centres at +0.5
  uint32_t strongest = 0;                                      // the pixel nearest the text colour
};

inline Ink measure_ink(const Pixels& pixels, uint32_t background) {
  Ink ink;
  double total = 0, best = -1;
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      const uint32_t p = pixels.at(x, y);
      if (p == background) continue;
      // Weight by the largest channel change, so any text colour works.
      double weight = 0;
      for (int shift : {16, 8, 0}) {
        weight = std::max(weight, double(std::abs(int(p >> shift & 0xFF) - int(background >> shift & 0xFF))));
      }
      ++ink.count;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
      ink.centre_x += weight * (x + 0.5);
      ink.centre_y += weight * (y + 0.5);
      total += weight;
      if (weight > best) {
        best = weight;
        ink.strongest = p;
      }
    }
  }
  if (total > 0) {
    ink.centre_x /= total;
    ink.centre_y /= total;
  }
  return ink;
}

}  // namespace gaugehost::test
