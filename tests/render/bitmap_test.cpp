// Bitmaps: placed at their position in their palette colours, pure black left
// out where asked, clipped to the picture.
#include <gtest/gtest.h>

#include <climits>

#include "support.h"

namespace gaugehost {
namespace {

using test::make_dib;
using test::OPAQUE;

// 3 by 2, four colours; index 3 is pure black.
const Dib SAMPLE = make_dib(3, 2, {0x102030, 0xFF0000, 0x00FF80, 0x000000}, {0, 1, 2, 3, 2, 1});

// What a picture holding only SAMPLE at (x, y) must show: the sample's colour
// where it lands, untouched (transparent) canvas elsewhere.
uint32_t expected_pixel(int px, int py, int x, int y) {
  // 64 bits are needed for the extreme placements: 0 - INT_MIN is 2147483648, one more than an int
  // holds. With the sample at (-2, -1), canvas pixel (0, 0) shows sample pixel (2, 1), which is
  // index 1, red.
  const int64_t bx = int64_t(px) - x, by = int64_t(py) - y;
  if (bx < 0 || by < 0 || bx >= SAMPLE.width || by >= SAMPLE.height) return 0;
  return OPAQUE | SAMPLE.rgb(int(bx), int(by));
}

// `name` becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct Placement {
  const char* name;
  int x, y;
};

void PrintTo(const Placement& at, std::ostream* os) { *os << at.name << " (" << at.x << ", " << at.y << ")"; }

class BitmapPlacement : public testing::TestWithParam<Placement> {};

// Every canvas pixel is compared, not just those under the sample, so a stray or wrapped pixel
// fails as well. The sample's black is expected opaque, which holds DrawBitmap to leaving black in
// by default.
TEST_P(BitmapPlacement, ShowsPaletteColoursWhereItLandsAndNothingElse) {
  const Placement& at = GetParam();
  Picture picture{.width = 6, .height = 4, .ops = {DrawBitmap{.dib = &SAMPLE, .x = at.x, .y = at.y}}};
  const Pixels pixels = render_argb(picture);
  ASSERT_EQ(pixels.width, 6);
  ASSERT_EQ(pixels.height, 4);
  for (int py = 0; py < 4; ++py) {
    for (int px = 0; px < 6; ++px) {
      EXPECT_EQ(pixels.at(px, py), expected_pixel(px, py, at.x, at.y)) << "at " << px << "," << py;
    }
  }
}

// At (4, 3) only two pixels of the sample's top row remain visible. The "wholly off" cases sit
// exactly at the border: at x = -3 the three columns end at -1, and y = 4 is the first row below
// the canvas. At INT_MAX, adding the sample's width would overflow an int.
INSTANTIATE_TEST_SUITE_P(Positions, BitmapPlacement,
                         testing::Values(Placement{"inside", 2, 1}, Placement{"top_left_corner", 0, 0},
                                         Placement{"past_left_and_top", -2, -1},
                                         Placement{"past_right_and_bottom", 4, 3},
                                         Placement{"wholly_off_to_the_left", -3, 0},
                                         Placement{"wholly_off_below", 0, 4},
                                         Placement{"at_the_int_maximum", INT_MAX, INT_MAX},
                                         Placement{"at_the_int_minimum", INT_MIN, INT_MIN}),
                         [](const auto& info) { return std::string(info.param.name); });

// The overlay covers the base completely, so the base can show only through left-out pixels. The
// 0x000001 pixel must stay in both runs, which pins the rule to exact black rather than to dark
// colours in general.
TEST(BitmapTransparency, PureBlackShowsWhatLiesBelowOnlyWhenAsked) {
  const Dib base = test::solid_dib(2, 2, 0x405060);
  // Pure black, a black that is not quite pure, and a colour.
  const Dib overlay = make_dib(2, 2, {0x000000, 0x000001, 0xC0C0C0}, {0, 1, 2, 0});
  for (bool black_transparent : {false, true}) {
    SCOPED_TRACE(black_transparent ? "black transparent" : "black opaque");
    Picture picture{.width = 2,
                    .height = 2,
                    .ops = {DrawBitmap{.dib = &base},
                            DrawBitmap{.dib = &overlay, .black_transparent = black_transparent}}};
    const Pixels pixels = render_argb(picture);
    const uint32_t black = black_transparent ? OPAQUE | 0x405060 : OPAQUE | 0x000000;
    EXPECT_EQ(pixels.at(0, 0), black);
    EXPECT_EQ(pixels.at(1, 0), OPAQUE | 0x000001);
    EXPECT_EQ(pixels.at(0, 1), OPAQUE | 0xC0C0C0);
    EXPECT_EQ(pixels.at(1, 1), black);
  }
}

TEST(BitmapOrder, LaterOperationsDrawOverEarlierOnes) {
  const Dib red = test::solid_dib(2, 1, 0xFF0000);
  const Dib blue = test::solid_dib(1, 1, 0x0000FF);
  // Blue covers only the right pixel. Drawn in the opposite order, red would cover both and the
  // second check would fail.
  Picture picture{.width = 2, .height = 1, .ops = {DrawBitmap{.dib = &red}, DrawBitmap{.dib = &blue, .x = 1}}};
  const Pixels pixels = render_argb(picture);
  EXPECT_EQ(pixels.at(0, 0), OPAQUE | 0xFF0000);
  EXPECT_EQ(pixels.at(1, 0), OPAQUE | 0x0000FF);
}

}  // namespace
}  // namespace gaugehost
