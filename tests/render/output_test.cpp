// The rendered picture as a whole: scaling, PNG bytes, determinism, and the
// inputs that are refused.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "scratch.h"
#include "support.h"

namespace gaugehost {
namespace {

using test::OPAQUE;

constexpr uint32_t WHITE_COLORREF = 0x00FAFAFA;

// A small panel: a two-colour background with a painted window and a digit on it.
struct SmallPanel {
  Dib background = test::make_dib(4, 3, {0x0F0F0F, 0x272727, 0x8040C0}, {0, 1, 2, 0, 2, 0, 1, 2, 1, 1, 0, 0});
  Dib window = test::solid_dib(25, 35, 0x272727);
  Picture picture;

  SmallPanel() {
    // The 4 by 3 background tiled over a 40 by 45 panel, the window at 10, 6.
    picture = Picture{.width = 40, .height = 45, .ops = {}};
    for (int y = 0; y < 45; y += 3) {
      for (int x = 0; x < 40; x += 4) picture.ops.emplace_back(DrawBitmap{.dib = &background, .x = x, .y = y});
    }
    picture.ops.emplace_back(DrawBitmap{.dib = &window, .x = 10, .y = 6});
    picture.ops.emplace_back(test::digit_text(10, 6, 25, 35, "8", WHITE_COLORREF));
  }
};

bool in_text_box(int x, int y) { return x >= 10 && x < 35 && y >= 6 && y < 41; }

TEST(Scale, ThreeGivesThreeTimesTheSizeWithTheSameColours) {
  const SmallPanel panel;
  const Pixels one = render_argb(panel.picture, 1);
  const Pixels three = render_argb(panel.picture, 3);
  ASSERT_EQ(three.width, 120);
  ASSERT_EQ(three.height, 135);

  // Outside the text box every pixel becomes a 3 by 3 block of its colour.
  for (int y = 0; y < 135; ++y) {
    for (int x = 0; x < 120; ++x) {
      if (in_text_box(x / 3, y / 3)) continue;
      ASSERT_EQ(three.at(x, y), one.at(x / 3, y / 3)) << "at " << x << "," << y;
    }
  }
  // The text is drawn at the finer resolution, in the same place and colour.
  auto text_ink = [](const Pixels& pixels, int scale) {
    return test::measure_ink(test::crop(pixels, 10 * scale, 6 * scale, 25 * scale, 35 * scale), OPAQUE | 0x272727);
  };
  const test::Ink ink_one = text_ink(one, 1), ink_three = text_ink(three, 3);
  EXPECT_EQ(ink_one.strongest, OPAQUE | 0xFAFAFA);
  EXPECT_EQ(ink_three.strongest, OPAQUE | 0xFAFAFA);
  // Glyphs start on whole canvas pixels, so the 1x text may sit up to half a
  // picture pixel off, the 3x text up to a sixth.
  EXPECT_NEAR(ink_three.centre_x / 3, ink_one.centre_x, 0.5 + 0.5 / 3);
  EXPECT_NEAR(ink_three.centre_y / 3, ink_one.centre_y, 0.5 + 0.5 / 3);
  // Sharper, not bigger: the ink covers about nine times the pixels.
  EXPECT_NEAR(double(ink_three.count) / ink_one.count, 9.0, 2.0);
}

cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length) {
  auto* rest = static_cast<std::pair<const uint8_t*, const uint8_t*>*>(closure);
  if (rest->second - rest->first < std::ptrdiff_t(length)) return CAIRO_STATUS_READ_ERROR;
  std::copy(rest->first, rest->first + length, data);
  rest->first += length;
  return CAIRO_STATUS_SUCCESS;
}

// Decodes a PNG of an opaque picture (where premultiplied and plain colours agree).
Pixels decode_opaque_png(const std::vector<uint8_t>& png) {
  std::pair<const uint8_t*, const uint8_t*> rest{png.data(), png.data() + png.size()};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read_bytes, &rest);
  EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  Pixels pixels;
  pixels.width = cairo_image_surface_get_width(surface);
  pixels.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < pixels.height; ++y) {
    auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    pixels.argb.insert(pixels.argb.end(), row, row + pixels.width);
  }
  cairo_surface_destroy(surface);
  return pixels;
}

TEST(Png, HoldsTheRenderedPixelsAndIsTheSameEveryTime) {
  const SmallPanel panel;
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    const std::vector<uint8_t> png = render_png(panel.picture, scale);
    EXPECT_EQ(render_png(panel.picture, scale), png);
    const Pixels decoded = decode_opaque_png(png);
    const Pixels rendered = render_argb(panel.picture, scale);
    EXPECT_EQ(decoded.width, rendered.width);
    EXPECT_EQ(decoded.height, rendered.height);
    EXPECT_EQ(decoded.argb, rendered.argb);
    // No modification-time chunk: the bytes depend on the picture alone.
    EXPECT_EQ(std::search(png.begin(), png.end(), std::begin("tIME"), std::end("tIME") - 1), png.end());
  }
}

TEST(Png, WritesTheFileOrNamesThePathItCouldNotWrite) {
  const SmallPanel panel;
  const gaugehost::testing::Scratch scratch;
  const std::string path = scratch.file("panel.png");
  write_png(panel.picture, path, 2);
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> written{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(written, render_png(panel.picture, 2));

  const std::string nowhere = scratch.file("no-such-folder/panel.png");
  try {
    write_png(panel.picture, nowhere);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(nowhere), std::string::npos);
  }
}

TEST(Canvas, StartsTransparentWhereNothingIsDrawn) {
  const Dib dot = test::solid_dib(1, 1, 0x123456);
  Picture picture{.width = 3, .height = 1, .ops = {DrawBitmap{.dib = &dot, .x = 1}}};
  EXPECT_EQ(render_argb(picture).argb, (std::vector<uint32_t>{0, OPAQUE | 0x123456, 0}));
}

struct Refusal {
  const char* name;
  int width, height, scale;
  std::optional<Dib> dib;  // drawn when present
  bool null_dib = false;
};

Dib short_of_pixels() {
  Dib dib = test::solid_dib(4, 4, 0x112233);
  dib.pixels.resize(15);
  return dib;
}

TEST(Refusals, ImpossibleScalesSizesAndBitmapsAreRejected) {
  const Refusal refused[] = {
      {"scale 0", 10, 10, 0, {}},
      {"negative scale", 10, 10, -1, {}},
      {"scale 17", 10, 10, 17, {}},
      {"no width", 0, 10, 1, {}},
      {"negative height", 10, -5, 1, {}},
      {"picture too wide", MAX_PICTURE_SIDE + 1, 1, 1, {}},
      {"scaled picture too large", 600, 10, 16, {}},
      {"missing bitmap", 10, 10, 1, {}, true},
      {"bitmap short of pixels", 10, 10, 1, short_of_pixels()},
      {"colour beyond the palette", 10, 10, 1, test::make_dib(2, 1, {0x0, 0x1}, {1, 2})},
      {"negative bitmap width", 10, 10, 1, test::make_dib(-1, 1, {0x0}, {0})},
  };
  for (const Refusal& r : refused) {
    SCOPED_TRACE(r.name);
    Picture picture{.width = r.width, .height = r.height, .ops = {}};
    if (r.dib || r.null_dib) picture.ops.push_back(DrawBitmap{.dib = r.dib ? &*r.dib : nullptr});
    EXPECT_THROW(render_argb(picture, r.scale), std::invalid_argument);
    EXPECT_THROW(render_png(picture, r.scale), std::invalid_argument);
  }
}

TEST(Refusals, TheLimitsThemselvesAreAccepted) {
  const Picture tall{.width = 1, .height = MAX_PICTURE_SIDE, .ops = {}};
  EXPECT_EQ(render_argb(tall, 2).height, MAX_SURFACE_SIDE);
  const Picture small{.width = 2, .height = 3, .ops = {}};
  EXPECT_EQ(render_argb(small, MAX_SCALE).width, 2 * MAX_SCALE);
}

}  // namespace
}  // namespace gaugehost
