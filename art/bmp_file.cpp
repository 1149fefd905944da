/*
 * Encodes an indexed picture as bitmap bytes, puts bytes on disk only when they differ from what
 * is there, and paints an enlarged PNG through Cairo. encode_bmp works purely in memory, and its
 * result is what write_file takes. Both picture formats draw their colours from palette(): the BMP
 * carries it as a table beside the indices, the PNG resolves each pixel through it.
 */
#include "bmp_file.h"

#include <cairo.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "palette.h"

namespace art {
namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kColourTableSize = 256 * 4;
// 72 / 0.0254 = 2834.6, rounded up.
constexpr uint32_t kPixelsPerMetre = 2835;  // 72 dots per inch

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  // Low byte first whatever the machine's byte order. A palette entry 0x112233 therefore goes out
  // as 33 22 11 00, which is the blue, green, red, reserved order of the colour table.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(v >> shift));
}

}  // namespace

std::vector<uint8_t> encode_bmp(const IndexedImage& image) {
  // Rounds the width up to a multiple of 4: width 5 gives 8, width 8 stays 8.
  const uint32_t row_bytes = (uint32_t(image.width) + 3u) & ~3u;
  const uint32_t pixel_bytes = row_bytes * uint32_t(image.height);
  const uint32_t pixel_offset = kFileHeaderSize + kInfoHeaderSize + kColourTableSize;

  std::vector<uint8_t> out;
  out.reserve(pixel_offset + pixel_bytes);
  // BITMAPFILEHEADER
  out.push_back('B');
  out.push_back('M');
  put32(out, pixel_offset + pixel_bytes);
  put16(out, 0);
  put16(out, 0);
  put32(out, pixel_offset);
  // BITMAPINFOHEADER
  put32(out, kInfoHeaderSize);
  put32(out, uint32_t(image.width));
  put32(out, uint32_t(image.height));  // positive: rows bottom-up
  put16(out, 1);                       // planes
  put16(out, 8);                       // bits per pixel
  put32(out, 0);                       // BI_RGB
  put32(out, pixel_bytes);
  put32(out, kPixelsPerMetre);
  put32(out, kPixelsPerMetre);
  put32(out, 256);  // colours used
  put32(out, 256);  // colours important
  // RGBQUAD table: blue, green, red, reserved
  for (uint32_t entry : palette()) put32(out, entry & 0xFFFFFFu);
  // IndexedImage stores its rows top-down, so they are walked from the last to the first to match
  // the positive height in the header.
  for (int y = image.height - 1; y >= 0; --y) {
    for (int x = 0; x < image.width; ++x) out.push_back(image.at(x, y));
    for (uint32_t pad = uint32_t(image.width); pad < row_bytes; ++pad) out.push_back(0);
  }
  return out;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // A file that already holds these bytes is left as it is, so that what
  // depends on it (a module's resources, the cross build's configuration)
  // is not made again when a drawing did not change.
  {
    std::ifstream existing(path, std::ios::binary);
    if (existing) {
      const std::vector<uint8_t> old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
      if (old == bytes) return;
    }
  }
  // The reading stream was closed at the end of its block, so the path is not still open for
  // reading when it is truncated here.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

void write_png(const IndexedImage& image, const std::string& path, int scale) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width * scale, image.height * scale);
  // Cairo needs a flush before its pixels are touched directly and a mark_dirty afterwards.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Integer division repeats each source pixel: at scale 4, columns 0 to 3 read source column 0
  // and columns 4 to 7 read column 1. The stride counts bytes, so it is applied before the cast to
  // 32-bit pixels.
  for (int y = 0; y < image.height * scale; ++y)
    for (int x = 0; x < image.width * scale; ++x)
      reinterpret_cast<uint32_t*>(data + y * stride)[x] = palette()[image.at(x / scale, y / scale)];
  cairo_surface_mark_dirty(surface);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + path);
}

}  // namespace art
