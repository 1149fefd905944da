// A bitmap resource: BITMAPINFOHEADER, colour table, then rows of palette
// indices padded to 4 bytes, bottom-up unless the height is negative. The
// gauges carry 8-bit uncompressed bitmaps only; anything else is refused here
// rather than drawn wrongly later.
#include <cstdlib>

#include "image/bounded_reader.h"
#include "image/pe_image.h"

namespace gaugehost {

using image_detail::fail;
using image_detail::Window;

namespace {

constexpr uint32_t info_header_size = 40;
constexpr uint32_t compression_rgb = 0;

namespace field {  // BITMAPINFOHEADER
constexpr uint32_t size = 0, width = 4, height = 8, planes = 12, bit_count = 14, compression = 16, colours_used = 32,
                   colours_important = 36;
}  // namespace field

}  // namespace

// The checks run before anything is allocated, so a resource with absurd fields fails before its
// palette or pixels are sized. The result is normalised: rows come out top-down without padding,
// and the stored sign of the height stays in dib.height only.
Dib parse_dib(std::span<const uint8_t> data) {
  const std::string context = "bitmap";
  const Window bytes(data, 0, data.size(), context, "offset", "the resource (" + std::to_string(data.size()) + " bytes)");
  Dib dib;
  // The size field is tested before the other fields are read, because their offsets hold for the
  // 40-byte header only.
  dib.header_size = bytes.u32(field::size, "header");
  if (dib.header_size != info_header_size)
    fail(context, "header of " + std::to_string(dib.header_size) + " bytes (only the 40-byte BITMAPINFOHEADER)");
  bytes.need(0, info_header_size, "header");
  dib.width = int32_t(bytes.u32(field::width, "header"));
  dib.height = int32_t(bytes.u32(field::height, "header"));
  const uint16_t planes = bytes.u16(field::planes, "header");
  dib.bit_count = bytes.u16(field::bit_count, "header");
  dib.compression = bytes.u32(field::compression, "header");
  dib.colours_used = bytes.u32(field::colours_used, "header");
  dib.colours_important = bytes.u32(field::colours_important, "header");

  if (planes != 1) fail(context, std::to_string(planes) + " planes (expected 1)");
  if (dib.bit_count != 8) fail(context, std::to_string(dib.bit_count) + " bits per pixel (only 8)");
  if (dib.compression != compression_rgb)
    fail(context, "compression " + std::to_string(dib.compression) + " (only uncompressed)");
  if (dib.width <= 0 || dib.width > limits::max_bitmap_side)
    fail(context, "width " + std::to_string(dib.width) + " is not between 1 and " +
                      std::to_string(limits::max_bitmap_side));
  // Bounding both sides keeps the later arithmetic small: at most 16384 * 16384 pixels. It also
  // rules out the most negative int32_t, for which std::abs has no defined result.
  if (dib.height == 0 || dib.height < -limits::max_bitmap_side || dib.height > limits::max_bitmap_side)
    fail(context, "height " + std::to_string(dib.height) + " is 0 or larger than " +
                      std::to_string(limits::max_bitmap_side));
  if (dib.colours_used > 256) fail(context, std::to_string(dib.colours_used) + " colours (an 8-bit bitmap has 256)");

  // A stored count of 0 means the full 256 entries, so the pixels then start at 40 + 4 * 256 =
  // 1064. With 16 colours they start at 104.
  const uint32_t colours = dib.colours_used ? dib.colours_used : 256;
  bytes.need(info_header_size, 4ull * colours, "colour table of " + std::to_string(colours) + " entries");
  dib.palette.resize(colours);
  // Read as a little-endian word, the bytes 10 20 30 00 (hex) give 0x00302010, which is already
  // 0x00RRGGBB. The mask clears the fourth byte, whatever it holds.
  for (uint32_t i = 0; i < colours; ++i)  // stored blue, green, red, unused
    dib.palette[i] = bytes.u32(info_header_size + 4ull * i, "colour table") & 0x00ffffffu;

  const uint64_t width = uint64_t(dib.width);
  const uint64_t rows = uint64_t(std::abs(dib.height));
  // Rounds up to a multiple of 4: width 5 gives a stride of 8, width 8 stays 8. The size check
  // below counts the padding of the last row too.
  const uint64_t stride = (width + 3) & ~uint64_t(3);
  const uint64_t pixels_at = info_header_size + 4ull * colours;
  bytes.need(pixels_at, stride * rows, "pixels (" + std::to_string(stride * rows) + " bytes)");

  const bool bottom_up = dib.height > 0;
  dib.pixels.resize(width * rows);
  for (uint64_t y = 0; y < rows; ++y) {
    // For a bottom-up bitmap of 3 rows, output row 0 comes from stored row 2.
    const uint64_t stored_row = bottom_up ? rows - 1 - y : y;
    auto row = bytes.bytes(pixels_at + stored_row * stride, width, "row");
    for (uint64_t x = 0; x < width; ++x) {
      // Dib::rgb looks up the palette without a check of its own, so each index must be below the
      // table's length here.
      if (row[x] >= colours)
        fail(context, "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") uses colour " +
                          std::to_string(row[x]) + " of a " + std::to_string(colours) + "-entry colour table");
      dib.pixels[y * width + x] = row[x];
    }
  }
  return dib;
}

}  // namespace gaugehost
