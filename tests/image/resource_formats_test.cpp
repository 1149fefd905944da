// Version resources and bitmaps, valid and broken.
#include <gtest/gtest.h>

#include <functional>

#include "image/pe_image.h"
#include "pe_builder.h"

namespace gaugehost {
namespace {

using Blob = std::vector<uint8_t>;
using test::version_block;
using test::version_string;

// Passes only when parse throws LoadError and its text contains message, so the tables below can
// quote just the telling part. A different exception type escapes and fails the whole test.
// ADD_FAILURE does not stop the test, so one accepted blob does not hide the cases after it.
void expect_rejected(const Blob& data, std::function<void(std::span<const uint8_t>)> parse, const char* message) {
  try {
    parse(data);
    ADD_FAILURE() << "accepted, expected: " << message;
  } catch (const LoadError& error) {
    EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
  }
}

TEST(VersionResource, ReadsFixedPartStringsInOrderAndTranslation) {
  const VersionInfo v = parse_version_resource(test::make_version_resource());
  // Major version in the high word, minor in the low: 0x10000 is 1.0, and the zero below it
  // completes 1.0.0.0.
  EXPECT_EQ(v.file_version_ms, 0x10000u);
  EXPECT_EQ(v.file_version_ls, 0u);
  EXPECT_EQ(v.product_version_ms, 0x10000u);
  EXPECT_EQ(v.flags_mask, 0x3fu);
  EXPECT_EQ(v.os, 0x10004u);
  EXPECT_EQ(v.file_type, 2u);
  EXPECT_EQ(v.string_table_key, "040904b0");
  // A vector of pairs rather than a map, so the comparison also pins the order of the strings.
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"FileDescription", "Test Gauge"}, {"FileVersion", "1.0.0"}, {"ProductName", "Test panel"},
      {"ProductVersion", "1.0.0"}};
  EXPECT_EQ(v.strings, strings);
  // Language in the low word (0x0409), code page in the high word (0x04b0): the reverse of their
  // order in the table key "040904b0".
  EXPECT_EQ(v.translations, std::vector<uint32_t>{0x04b00409});
}

// Value lengths in bytes instead of characters, non-ASCII and control text, a second
// table and unknown blocks: read the way the host reads them.
TEST(VersionResource, ToleratesWhatToolsDisagreeOn) {
  test::Bytes wide;
  for (uint16_t unit : {uint16_t('A'), uint16_t(0xe9), uint16_t(0x4e2d), uint16_t(0x1b), uint16_t(0)}) wide.u16(unit);
  const Blob data = version_block(
      "VS_VERSION_INFO", 0, test::fixed_file_info(), 52,
      {version_block("Unknown", 0, {1, 2, 3, 4}, 4, {}),
       version_block("StringFileInfo", 1, {}, 0,
                     {version_block("040904e4", 1, {}, 0,
                                    {version_block("Comments", 1, wide.data, 10 /* bytes */, {}),
                                     version_block("Empty", 1, {}, 0, {})}),
                      version_block("040704b0", 1, {}, 0, {version_string("Ignored", "x")})})});
  const VersionInfo v = parse_version_resource(data);
  // The first table wins: "040704b0" and its string leave no trace in the result.
  EXPECT_EQ(v.string_table_key, "040904e4");
  const std::vector<std::pair<std::string, std::string>> strings = {{"Comments", "A???"}, {"Empty", ""}};
  EXPECT_EQ(v.strings, strings);
  EXPECT_TRUE(v.translations.empty());
}

TEST(VersionResource, RejectsMalformed) {
  test::Bytes six;
  // One whole four-byte translation and half of another, so the length is not a multiple of 4.
  six.u32(0x04b00409);
  six.u16(0);
  const Blob translation_of_six = version_block(
      "VS_VERSION_INFO", 0, test::fixed_file_info(), 52,
      {version_block("VarFileInfo", 1, {}, 0, {version_block("Translation", 0, six.data, 6, {})})});
  Blob unterminated_key = version_block("VS_VERSION_INFO", 0, {}, 0, {});
  // Shrinks the block to 16 bytes: the 6-byte header and five UTF-16 characters of the key,
  // without its terminator.
  test::put16(unterminated_key, 0, 6 + 10);  // the block ends inside its key
  Blob oversized_child = test::make_version_resource();
  // 92 is where the first child starts: 6 bytes of header and 32 of key make 38, padded to 40,
  // then 52 of fixed info. 0xfff0 is the 65520 in the message.
  test::put16(oversized_child, 92, 0xfff0);  // the first child (StringFileInfo) claims more than its parent
  Blob truncated = test::make_version_resource();
  // Only the bytes go; the length fields still count them.
  truncated.resize(truncated.size() - 8);

  const struct {
    Blob data;
    const char* message;
  } cases[] = {
      {{}, "version resource: block at offset 0x0 lies outside the resource"},
      {version_block("VS_VERSION_INFX", 0, test::fixed_file_info(), 52, {}), "root key is \"VS_VERSION_INFX\""},
      {version_block("VS_VERSION_INFO", 0, test::fixed_file_info(0xfeef04be), 52, {}), "signature 0xfeef04be"},
      {version_block("VS_VERSION_INFO", 0, {}, 0, {}), "fixed file info of 0 bytes"},
      {version_block("VS_VERSION_INFO", 0, {}, 52, {}), "fixed file info runs past the root block"},
      {unterminated_key, "block key at offset 0x6 is not terminated within its block"},
      {oversized_child, "block of 65520 bytes at offset 0x5c does not fit its parent"},
      {truncated, "does not fit its parent"},
      {translation_of_six, "Translation value of 6 bytes"},
  };
  for (const auto& c : cases) expect_rejected(c.data, [](auto d) { parse_version_resource(d); }, c.message);
}

TEST(Dib, RowsComeOutTopDownWhicheverWayTheyAreStored) {
  // A positive height means the bottom row is stored first, a negative one the top row.
  for (int32_t height : {3, -3}) {
    const Dib dib = parse_dib(test::make_dib(5, height, 16));  // 5 wide: each row padded by 3 bytes
    EXPECT_EQ(dib.width, 5);
    EXPECT_EQ(dib.height, height);
    ASSERT_EQ(dib.palette.size(), 16u);
    // Three different components, so swapped red and blue would show as 0x060402.
    EXPECT_EQ(dib.palette[2], 0x020406u);
    // 5 * 3 without the row padding; stored rows take 8 bytes each.
    ASSERT_EQ(dib.pixels.size(), 15u);
    // The rows hold 0 to 4, 3 to 7 and 6 to 10, so a flipped image or a wrong row stride fails.
    // The last pixel, (4, 2), is 4 + 3 * 2 = 10, the palette index checked below.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(dib.pixels[y * 5 + x], (x + 3 * y) % 16) << x << "," << y << " " << height;
    EXPECT_EQ(dib.rgb(4, 2), dib.palette[10]);
  }
  EXPECT_EQ(parse_dib(test::make_dib(4, 2, 0)).palette.size(), 256u);  // 0 colours used means all 256
}

TEST(Dib, RejectsWhatTheGaugesDoNotCarry) {
  // Overwrites one header field of a valid bitmap, so each case has a single defect. Planes and
  // bit count are adjacent 16-bit fields: a four-byte write to the first would also zero the
  // second.
  auto patched = [](size_t at, uint32_t value, int bytes) {
    Blob dib = test::make_dib(5, 3, 16);
    if (bytes == 2)
      test::put16(dib, at, uint16_t(value));
    else
      test::put32(dib, at, value);
    return dib;
  };
  Blob short_pixels = test::make_dib(5, 3, 16);
  // Leaves 23 of the 24 pixel bytes that three padded rows need.
  short_pixels.pop_back();
  Blob short_palette = test::make_dib(5, 3, 16);
  // Keeps the 40-byte header, which still announces 16 colours, and 15 of the four-byte entries.
  short_palette.resize(40 + 4 * 15);
  Blob stray_colour = test::make_dib(5, 3, 16);
  // Second byte of the first stored row, just past the header and 64 bytes of palette. The height
  // is positive, so that row is the bottom one and the message says (1, 2).
  stray_colour[40 + 64 + 1] = 200;

  // Height -2147483648 has its own case because its magnitude does not fit in int32_t, so negating
  // it there would overflow. 300 colours is more than 8-bit pixels can index.
  const struct {
    Blob data;
    const char* message;
  } cases[] = {
      {{}, "bitmap: header at offset 0x0 lies outside the resource (0 bytes)"},
      {patched(0, 108, 4), "header of 108 bytes"},
      {Blob(short_palette.begin(), short_palette.begin() + 20), "header at offset 0x0"},
      {patched(test::dib_bit_count, 4, 2), "4 bits per pixel"},
      {patched(test::dib_bit_count - 2, 2, 2), "2 planes"},
      {patched(test::dib_compression, 1, 4), "compression 1"},
      {patched(4, 0, 4), "width 0"},
      {patched(4, 0x80000000u, 4), "width -2147483648"},
      {patched(8, 0, 4), "height 0"},
      {patched(8, 0x80000000u, 4), "height -2147483648"},
      {patched(test::dib_colours_used, 300, 4), "300 colours"},
      {short_palette, "colour table of 16 entries"},
      {short_pixels, "pixels (24 bytes)"},
      {stray_colour, "pixel (1, 2) uses colour 200 of a 16-entry colour table"},
  };
  for (const auto& c : cases) expect_rejected(c.data, [](auto d) { parse_dib(d); }, c.message);
}

}  // namespace
}  // namespace gaugehost
