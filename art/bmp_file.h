// Writes a palette picture as an 8-bit Windows bitmap file: 14-byte file
// header, 40-byte information header (BI_RGB, 256 colours used and important),
// the shared 256-entry colour table, pixel rows bottom-up padded to 4 bytes.
// The resource compiler keeps everything after the file header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "indexed_image.h"

namespace art {

std::vector<uint8_t> encode_bmp(const IndexedImage& image);
// Writes the bytes to path, unless the file already holds exactly them.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// A PNG copy for looking at, each pixel blown up to scale x scale.
void write_png(const IndexedImage& image, const std::string& path, int scale);

}  // namespace art
