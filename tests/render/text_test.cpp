// Texts: inside their box, aligned as their format bits say, in their colour,
// in the font their face and weight name.
#include <gtest/gtest.h>

#include <filesystem>

#include "render/fonts.h"
#include "support.h"

namespace gaugehost {
namespace {

using test::Ink;
using test::OPAQUE;

constexpr uint32_t WINDOW = 0x272727;  // the painted window a text lies on
// Red, green and blue all different, to catch a swapped byte order.
constexpr uint32_t ORANGE_COLORREF = 0x000080FF;  // red 255, green 128, blue 0
constexpr uint32_t ORANGE_ARGB = OPAQUE | 0xFF8000;

// Draws one text on a window-coloured picture with a margin of 5 pixels
// round the box, and measures its ink.
Ink draw_on_window(DrawText text, int scale = 1) {
  const int margin = 5;
  const Dib window = test::solid_dib(text.width + 2 * margin, text.height + 2 * margin, WINDOW);
  text.x = margin;
  text.y = margin;
  Picture picture{.width = window.width, .height = window.height, .ops = {DrawBitmap{.dib = &window}, text}};
  Ink ink = test::measure_ink(render_argb(picture, scale), OPAQUE | WINDOW);
  // Report the ink relative to the box, in picture pixels.
  const double m = margin * scale;
  ink.left -= int(m), ink.right -= int(m), ink.top -= int(m), ink.bottom -= int(m);
  ink.centre_x = (ink.centre_x - m) / scale;
  ink.centre_y = (ink.centre_y - m) / scale;
  return ink;
}

// The digit windows of the two panels: 25 by 35 and 18 by 22.
class DigitWindow : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(DigitWindow, CentredDigitFillsItsBoxInTheForeColour) {
  const auto [width, height] = GetParam();
  const Ink ink = draw_on_window(test::digit_text(0, 0, width, height, "8", ORANGE_COLORREF));

  ASSERT_GT(ink.count, 0);
  EXPECT_GE(ink.left, 0);
  EXPECT_GE(ink.top, 0);
  EXPECT_LT(ink.right, width);
  EXPECT_LT(ink.bottom, height);
  // A large digit: more than half the box high and half its width wide.
  EXPECT_GT(ink.bottom - ink.top + 1, height / 2);
  EXPECT_GT(ink.right - ink.left + 1, width / 2);
  // Centred across; down the box the cell is centred, which puts the ink a
  // little above the middle (the descent's room lies below it).
  EXPECT_NEAR(ink.centre_x, width / 2.0, 1.0);
  EXPECT_NEAR(ink.centre_y, height / 2.0, 0.1 * height);
  // Stems are wider than a pixel, so some pixels are wholly the text colour.
  EXPECT_EQ(ink.strongest, ORANGE_ARGB);
}

INSTANTIATE_TEST_SUITE_P(Panels, DigitWindow, testing::Values(std::pair{25, 35}, std::pair{18, 22}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

TEST(TextColour, AntialiasedEdgesBlendFromTheBoxTowardsTheForeColour) {
  const Dib window = test::solid_dib(25, 35, WINDOW);
  Picture picture{.width = 25,
                  .height = 35,
                  .ops = {DrawBitmap{.dib = &window}, test::digit_text(0, 0, 25, 35, "8", ORANGE_COLORREF)}};
  const Pixels pixels = render_argb(picture);
  for (uint32_t p : pixels.argb) {
    ASSERT_EQ(p >> 24, 0xFFu);
    // Each channel lies between the window's and the text's.
    EXPECT_GE(p >> 16 & 0xFF, 0x27u);  // red rises towards 0xFF
    EXPECT_GE(p >> 8 & 0xFF, 0x27u);   // green rises towards 0x80
    EXPECT_LE(p >> 8 & 0xFF, 0x80u);
    EXPECT_LE(p & 0xFF, 0x27u);  // blue falls towards 0
  }
}

// Where the ink's centroid lies within the box, as a share of its size.
enum class Place { start, middle, end };

Place place_of(double centre, int size) {
  const double share = centre / size;
  if (share < 0.35) return Place::start;
  if (share > 0.65) return Place::end;
  return Place::middle;
}

struct Alignment {
  const char* name;
  std::string text;
  int width, height;
  uint32_t format;
  Place across, down;
};

void PrintTo(const Alignment& a, std::ostream* os) { *os << a.name; }

class TextAlignment : public testing::TestWithParam<Alignment> {};

TEST_P(TextAlignment, InkLiesWhereTheFormatBitsPutIt) {
  const Alignment& a = GetParam();
  DrawText text = test::digit_text(0, 0, a.width, a.height, a.text, ORANGE_COLORREF);
  text.format = a.format;
  const Ink ink = draw_on_window(text);
  ASSERT_GT(ink.count, 0);
  EXPECT_GE(ink.left, 0);
  EXPECT_GE(ink.top, 0);
  EXPECT_LT(ink.right, a.width);
  EXPECT_LT(ink.bottom, a.height);
  EXPECT_EQ(place_of(ink.centre_x, a.width), a.across) << "centroid x " << ink.centre_x;
  EXPECT_EQ(place_of(ink.centre_y, a.height), a.down) << "centroid y " << ink.centre_y;
}

// One character in a wide box shows the horizontal bits; four in a tall box
// (the font shrunk to fit their width) show the vertical ones.
INSTANTIATE_TEST_SUITE_P(
    FormatBits, TextAlignment,
    testing::Values(
        Alignment{"left", "8", 80, 30, dt::SINGLELINE, Place::start, Place::middle},
        Alignment{"centre", "8", 80, 30, dt::CENTER | dt::SINGLELINE, Place::middle, Place::middle},
        Alignment{"right", "8", 80, 30, dt::RIGHT | dt::SINGLELINE, Place::end, Place::middle},
        Alignment{"top", "8888", 40, 80, dt::SINGLELINE, Place::middle, Place::start},
        Alignment{"vcentre", "8888", 40, 80, dt::VCENTER | dt::SINGLELINE, Place::middle, Place::middle},
        Alignment{"bottom", "8888", 40, 80, dt::BOTTOM | dt::SINGLELINE, Place::middle, Place::end},
        // Several lines always start at the top; the vertical bits are for single lines.
        Alignment{"vcentre_ignored_without_singleline", "8888", 40, 80, dt::VCENTER, Place::middle,
                  Place::start}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextLines, EachLineTakesItsShareOfTheBox) {
  DrawText text = test::digit_text(0, 0, 30, 60, "8\r\n8", ORANGE_COLORREF);
  text.format = dt::CENTER;
  const Dib window = test::solid_dib(30, 60, WINDOW);
  Picture upper{.width = 30, .height = 30, .ops = {DrawBitmap{.dib = &window}, text}};
  text.y = -30;  // the same text moved up by half: its second line now in view
  Picture lower{.width = 30, .height = 30, .ops = {DrawBitmap{.dib = &window}, text}};
  const Ink first = test::measure_ink(render_argb(upper), OPAQUE | WINDOW);
  const Ink second = test::measure_ink(render_argb(lower), OPAQUE | WINDOW);
  ASSERT_GT(first.count, 0);
  EXPECT_EQ(first.count, second.count);
  EXPECT_NEAR(first.centre_y, second.centre_y, 0.01);
}

TEST(TextBytes, AnyByteStringDrawsAndLeavesTheCanvasUsable) {
  std::string every_byte;
  for (int c = 1; c < 256; ++c) every_byte += char(c);
  const Dib window = test::solid_dib(60, 30, WINDOW);
  DrawText junk = test::digit_text(0, 0, 30, 30, every_byte, ORANGE_COLORREF);
  Picture picture{.width = 60,
                  .height = 30,
                  .ops = {DrawBitmap{.dib = &window}, junk, test::digit_text(30, 0, 30, 30, "8", ORANGE_COLORREF)}};
  const Pixels pixels = render_argb(picture);
  // The digit after the junk still shows: drawing did not stop at the junk.
  EXPECT_EQ(test::measure_ink(test::crop(pixels, 30, 0, 30, 30), OPAQUE | WINDOW).strongest, ORANGE_ARGB);
}

TEST(TextBox, EmptyTextOrEmptyBoxDrawsNothing) {
  for (DrawText text : {test::digit_text(0, 0, 25, 35, "", ORANGE_COLORREF),
                        test::digit_text(0, 0, 0, 35, "8", ORANGE_COLORREF),
                        test::digit_text(0, 0, 25, -1, "8", ORANGE_COLORREF)}) {
    EXPECT_EQ(draw_on_window(text).count, 0);
  }
}

TEST(TextBox, InkThatWouldReachPastTheBoxIsClipped) {
  // A bold sans capital A with circumflex reaches above the font's cell.
  DrawText text = test::digit_text(0, 0, 25, 35, "\xC2", ORANGE_COLORREF);
  text.font_face = "Arial";
  const Ink ink = draw_on_window(text);
  ASSERT_GT(ink.count, 0);
  EXPECT_GE(ink.top, 0);
  EXPECT_GE(ink.left, 0);
  EXPECT_LT(ink.right, 25);
  EXPECT_LT(ink.bottom, 35);
}

struct FaceCase {
  const char* face;
  int weight;
  const char* file;
};

TEST(Fonts, FaceAndWeightChooseALiberationFile) {
  const FaceCase cases[] = {
      {"Courier New", 700, "LiberationMono-Bold.ttf"},
      {"courier new", 400, "LiberationMono-Regular.ttf"},
      {"Arial", 600, "LiberationSans-Bold.ttf"},
      {"ARIAL", 599, "LiberationSans-Regular.ttf"},
      {"Times New Roman", 900, "LiberationSerif-Bold.ttf"},
      {"Times New Roman", 0, "LiberationSerif-Regular.ttf"},
      {"Wingdings", 700, "LiberationMono-Bold.ttf"},
      {"", 400, "LiberationMono-Regular.ttf"},
  };
  for (const FaceCase& c : cases) {
    SCOPED_TRACE(std::string(c.face) + " " + std::to_string(c.weight));
    const std::filesystem::path path = font_file_for(c.face, c.weight);
    EXPECT_EQ(path.filename(), c.file);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
}

TEST(Fonts, FaceAndWeightChangeTheGlyphs) {
  const DrawText mono = test::digit_text(0, 0, 25, 35, "1", ORANGE_COLORREF);
  DrawText sans = mono;
  sans.font_face = "Arial";
  DrawText regular = mono;
  regular.font_weight = 400;
  const Ink mono_ink = draw_on_window(mono), sans_ink = draw_on_window(sans);
  EXPECT_TRUE(mono_ink.count != sans_ink.count || mono_ink.centre_x != sans_ink.centre_x ||
              mono_ink.centre_y != sans_ink.centre_y);
  // Regular strokes are thinner than bold ones.
  EXPECT_LT(draw_on_window(regular).count, mono_ink.count);
}

TEST(Fonts, AMissingFontFileIsANamedError) {
  try {
    load_font("/nonexistent/NoSuchFont.ttf");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/NoSuchFont.ttf"), std::string::npos);
  }
}

}  // namespace
}  // namespace gaugehost
