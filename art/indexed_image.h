// A picture as the gauge modules carry it: one palette index per pixel, rows
// top-down. Every picture uses the one shared palette (palette.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace art {

struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height palette indices, rows top-down

  IndexedImage() = default;
  IndexedImage(int w, int h, uint8_t fill = 0) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
  uint8_t& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// One finished picture and where it goes, relative to the output folder.
struct NamedPicture {
  std::string path;  // e.g. "transponder/knob3.bmp"
  IndexedImage image;
};

}  // namespace art
