/*
 * Turns the bytes of a BMP file into a Dib with one palette index per pixel and rows running
 * top-down. Header fields are read through bounds-checked little-endian helpers, and the form, the
 * dimensions and the exact file length are settled before a pixel is copied. The copy loop has no
 * bounds checks of its own and depends on that order.
 */
#include "bmp_reader.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace art_tests {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kColours = 256;

// Little-endian, as BMP stores its numbers. Each byte is widened before the shift so that the top
// one cannot run into an int's sign bit.
uint32_t u32(std::span<const uint8_t> b, size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("bitmap file truncated");
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16(std::span<const uint8_t> b, size_t at) {
  if (at + 2 > b.size()) throw std::runtime_error("bitmap file truncated");
  return uint16_t(b[at] | b[at + 1] << 8);
}

}  // namespace

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

gaugehost::Dib parse_bmp_file(std::span<const uint8_t> file) {
  if (file.size() < kFileHeaderSize || file[0] != 'B' || file[1] != 'M') throw std::runtime_error("not a BMP file");
  if (u32(file, 2) != file.size()) throw std::runtime_error("BMP size field does not match the file");
  const uint32_t pixel_offset = u32(file, 10);
  // 14 + 40 + 256 * 4 = 1078, the only offset accepted.
  if (pixel_offset != kFileHeaderSize + kInfoHeaderSize + kColours * 4)
    throw std::runtime_error("pixels do not follow the colour table");

  // Offsets below count from the info header, so the width at 4 is byte 18 of the file.
  const auto dib_bytes = file.subspan(kFileHeaderSize);
  gaugehost::Dib dib;
  dib.header_size = u32(dib_bytes, 0);
  dib.width = int32_t(u32(dib_bytes, 4));
  dib.height = int32_t(u32(dib_bytes, 8));
  const uint16_t planes = u16(dib_bytes, 12);
  dib.bit_count = u16(dib_bytes, 14);
  dib.compression = u32(dib_bytes, 16);
  dib.colours_used = u32(dib_bytes, 32);
  dib.colours_important = u32(dib_bytes, 36);
  if (dib.header_size != kInfoHeaderSize || planes != 1 || dib.bit_count != 8 || dib.compression != 0 ||
      dib.colours_used != kColours)
    throw std::runtime_error("not an uncompressed 8-bit bitmap with 256 colours");
  if (dib.width <= 0 || dib.width > 4096 || dib.height <= 0 || dib.height > 4096)
    throw std::runtime_error("bitmap size out of range (rows must be stored bottom-up)");

  // An entry is stored blue, green, red, reserved; read little-endian and masked, it becomes
  // 0x00RRGGBB.
  for (uint32_t i = 0; i < kColours; ++i) dib.palette.push_back(u32(dib_bytes, kInfoHeaderSize + i * 4) & 0xFFFFFFu);

  // Stored rows are padded to a multiple of four bytes: a width of 30 takes 32, and 490 takes 492.
  const size_t row_bytes = (size_t(dib.width) + 3) & ~size_t(3);
  const size_t pixel_start = kInfoHeaderSize + kColours * 4;
  // Equality, not just enough bytes: it keeps the copy below in range and refuses trailing data.
  if (pixel_start + row_bytes * size_t(dib.height) != dib_bytes.size())
    throw std::runtime_error("pixel data does not fill the file exactly");
  dib.pixels.resize(size_t(dib.width) * size_t(dib.height));
  for (int y = 0; y < dib.height; ++y) {
    const size_t stored_row = size_t(dib.height - 1 - y);  // bottom-up in the file, top-down in Dib
    for (int x = 0; x < dib.width; ++x)
      dib.pixels[size_t(y) * size_t(dib.width) + size_t(x)] = dib_bytes[pixel_start + stored_row * row_bytes + size_t(x)];
  }
  return dib;
}

gaugehost::Dib read_bmp_file(const std::string& path) { return parse_bmp_file(read_bytes(path)); }

}  // namespace art_tests
