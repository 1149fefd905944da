// Reads an 8-bit Windows bitmap file into the same Dib that the host gets from
// a module's bitmap resource, so one set of picture checks serves both.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/pe_image.h"

namespace art_tests {

// The file's bytes; throws std::runtime_error when it cannot be read.
std::vector<uint8_t> read_bytes(const std::string& path);

// Checks the 14-byte file header (type "BM", total size, pixel offset right
// after a 40-byte header and 256 colours) and parses the rest. Throws
// std::runtime_error on anything else: only the form the gauges carry is
// accepted (40-byte header, 8 bits, BI_RGB, 256-entry table, rows bottom-up).
gaugehost::Dib parse_bmp_file(std::span<const uint8_t> file);

gaugehost::Dib read_bmp_file(const std::string& path);

}  // namespace art_tests
