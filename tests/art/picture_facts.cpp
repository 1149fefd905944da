/*
 * Measures a decoded bitmap against fixed coordinates, colours and shapes, and gathers the
 * mismatches into a single gtest result. A check first has the picture's dimensions confirmed,
 * because the reads that follow use fixed coordinates, and returns early when they are wrong. Flat
 * areas are compared pixel by pixel, lettering is only searched for a pixel of the right kind, and
 * knob directions are computed from the positions of the pointer or slot pixels. Some colours are
 * sampled from the picture itself and then required throughout an area, so those areas must be
 * even without having one prescribed value.
 */
#include "picture_facts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>

namespace picture_facts {
namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kRecess = 0x070707;
constexpr uint32_t kBody = 0x0F0F0F;
constexpr uint32_t kRadioPanel = 0x171717;
constexpr uint32_t kBand = 0x1F1F1F;
constexpr uint32_t kTransponderWindow = 0x272727;
constexpr uint32_t kPointer = 0xE3E3E3;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kLampGreen = 0x43FF43;
// Both ends belong to the range: the palette must hold all 25 greys from 0x5B to 0x73.
constexpr int kKnobGreyLow = 0x5B, kKnobGreyHigh = 0x73;

int red(uint32_t c) { return int(c >> 16 & 0xFF); }
int green(uint32_t c) { return int(c >> 8 & 0xFF); }
int blue(uint32_t c) { return int(c & 0xFF); }
bool is_grey(uint32_t c) { return red(c) == green(c) && green(c) == blue(c); }
int brightest(uint32_t c) { return std::max({red(c), green(c), blue(c)}); }

std::string hex(uint32_t c) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << c;
  return s.str();
}

// Gathers broken facts; reports the first few.
class Findings {
 public:
  // The count goes up on each call, but only the first six calls add text. A wrong flat area can
  // fail at thousands of pixels, and this keeps the message short while the total stays true.
  template <typename... Parts>
  void fail(const Parts&... parts) {
    if (count_++ < kShown) {
      ((text_ << parts), ...);
      text_ << "; ";
    }
  }
  // Eight failures give "8 broken: ", the first six messages and then "...". Exactly six give no
  // dots.
  testing::AssertionResult result() const {
    if (count_ == 0) return testing::AssertionSuccess();
    auto r = testing::AssertionFailure() << count_ << " broken: " << text_.str();
    if (count_ > kShown) r << "...";
    return r;
  }

 private:
  static constexpr int kShown = 6;
  int count_ = 0;
  std::ostringstream text_;
};

// Because the far corner is included, {0, 0, 489, 129} covers a 490 x 130 picture, and a width is
// x1 - x0 + 1.
struct Rect {
  int x0, y0, x1, y1;  // inclusive
  bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// A return inside the callback skips one pixel only; the walk itself goes on.
void for_each_in(const Rect& r, const std::function<void(int, int)>& f) {
  for (int y = r.y0; y <= r.y1; ++y)
    for (int x = r.x0; x <= r.x1; ++x) f(x, y);
}

// Stops at the first match, and an empty rectangle gives false.
bool any_in(const Dib& d, const Rect& r, const std::function<bool(uint32_t)>& pred) {
  for (int y = r.y0; y <= r.y1; ++y)
    for (int x = r.x0; x <= r.x1; ++x)
      if (pred(d.rgb(x, y))) return true;
  return false;
}

// Distance of a pixel's centre from the picture's centre.
double from_centre(const Dib& d, int x, int y) { return std::hypot(x + 0.5 - d.width / 2.0, y + 0.5 - d.height / 2.0); }

// Angle of (dx, dy) in degrees clockwise from straight up, in [0, 360).
double clockwise_from_up(double dx, double dy) {
  // Rows grow downward, so -dy points up. Giving atan2 dx first and -dy second measures from up
  // and turns clockwise: (1, 0) gives 90, and (-1, 0) gives -90, which becomes 270.
  const double deg = std::atan2(dx, -dy) * 180.0 / std::numbers::pi;
  return deg < 0 ? deg + 360 : deg;
}

// The shorter way round a circle of `period` degrees. With period 360, 350 and 0 are 10 apart;
// with period 180, 190 and 0 are also 10 apart, which suits a line that has no head.
double angle_gap(double a, double b, double period) {
  const double d = std::fmod(std::fabs(a - b), period);
  return std::min(d, period - d);
}

// The gate for the reads at fixed coordinates: callers return at once on false, so the pixel array
// is known to match the wanted width and height before they index it.
bool sized(const Dib& d, int w, int h, Findings& f) {
  if (d.width != w || d.height != h || d.pixels.size() != size_t(w) * size_t(h) || d.palette.size() != 256) {
    f.fail("size ", d.width, "x", d.height, ", want ", w, "x", h, " with 256 colours");
    return false;
  }
  for (uint8_t index : d.pixels)
    if (index >= d.palette.size()) {
      f.fail("pixel index beyond the colour table");
      return false;
    }
  return true;
}

void expect_colour(const Dib& d, int x, int y, uint32_t want, const char* what, Findings& f) {
  if (d.rgb(x, y) != want) f.fail(what, " at (", x, ",", y, ") is ", hex(d.rgb(x, y)), ", want ", hex(want));
}

void expect_all(const Dib& d, const Rect& r, uint32_t want, const char* what, Findings& f) {
  for_each_in(r, [&](int x, int y) { expect_colour(d, x, y, want, what, f); });
}

void expect_some(const Dib& d, const Rect& r, const std::function<bool(uint32_t)>& pred, const char* what,
                 Findings& f) {
  if (!any_in(d, r, pred)) f.fail("no ", what, " in (", r.x0, ",", r.y0, ")-(", r.x1, ",", r.y1, ")");
}

bool is_white(uint32_t c) { return c == kWhite; }
// Any neutral grey from 0xC0 up, so 0xE3E3E3 and white both pass and a tinted light pixel does
// not.
bool is_light(uint32_t c) { return is_grey(c) && red(c) >= 0xC0; }

}  // namespace

testing::AssertionResult has_panel_form(const Dib& d, int width, int height) {
  Findings f;
  if (d.header_size != 40) f.fail("header size ", d.header_size);
  if (d.bit_count != 8) f.fail("bit count ", d.bit_count);
  if (d.compression != 0) f.fail("compression ", d.compression);
  if (d.colours_used != 256 || d.colours_important != 256)
    f.fail("colours used/important ", d.colours_used, "/", d.colours_important);
  if (d.height < 0) f.fail("rows stored top-down");
  // Given the picture's own height, this call judges the width, pixel count and palette size of a
  // bottom-up picture; the wanted height is compared on the next line and gets its own message.
  sized(d, width, std::abs(d.height), f);
  if (d.height != height) f.fail("height ", d.height, ", want ", height);
  return f.result();
}

// Looks for colours by value anywhere in the table, so their order and repeats do not matter.
testing::AssertionResult has_required_colours(const std::vector<uint32_t>& palette) {
  Findings f;
  auto has = [&](uint32_t c) { return std::find(palette.begin(), palette.end(), c) != palette.end(); };
  std::vector<uint32_t> wanted{kBlack, kRecess, kBody, kRadioPanel, kBand, kTransponderWindow, kPointer, kWhite, kLampGreen};
  // The multiplication copies the level into all three channels: 0x5B becomes 0x5B5B5B.
  for (int level = kKnobGreyLow; level <= kKnobGreyHigh; ++level) wanted.push_back(uint32_t(level) * 0x010101u);
  for (uint32_t c : wanted)
    if (!has(c)) f.fail("missing ", hex(c));
  // Blue must lead both other channels by more than 0x30 and stay at or below 0xA0. 0x202080
  // passes, since 0x80 is above 0x50; 0x2020C0 is too bright.
  const bool dark_blue = std::any_of(palette.begin(), palette.end(), [](uint32_t c) {
    return blue(c) <= 0xA0 && blue(c) > red(c) + 0x30 && blue(c) > green(c) + 0x30;
  });
  if (!dark_blue) f.fail("no dark blue");
  return f.result();
}

testing::AssertionResult transponder_background_facts(const Dib& d) {
  Findings f;
  if (!sized(d, 490, 130, f)) return f.result();

  // Judged by the brightest channel: 0x060606 fails, while 0x000007 passes although two of its
  // channels are zero.
  for_each_in({0, 0, 489, 129}, [&](int x, int y) {
    if (brightest(d.rgb(x, y)) < 7) f.fail("darker than 0x070707 at (", x, ",", y, "): ", hex(d.rgb(x, y)));
  });

  // Band: plain 0x1F1F1F outside its three legends.
  const Rect maker{23, 5, 144, 10}, xpdr{354, 2, 388, 11}, model{400, 2, 469, 11};
  for_each_in({0, 0, 489, 15}, [&](int x, int y) {
    // Each legend's box is widened by one pixel on all sides before it is left out, so maker
    // excludes columns 22 to 145 and rows 4 to 11. The return leaves the callback for that pixel,
    // not the whole check.
    for (const Rect& r : {maker, xpdr, model})
      if (Rect{r.x0 - 1, r.y0 - 1, r.x1 + 1, r.y1 + 1}.contains(x, y)) return;
    expect_colour(d, x, y, kBand, "band", f);
  });
  // Looser than the palette's dark-blue test: only the lead of blue over red counts here, and one
  // such pixel is enough.
  expect_some(d, maker, [](uint32_t c) { return blue(c) > red(c) + 0x20; }, "dark-blue lettering", f);
  expect_some(d, xpdr, is_white, "white XPDR legend", f);
  expect_some(d, model, is_white, "white model legend", f);

  // Body: plain 0x0F0F0F above the controls and along both sides.
  expect_all(d, {0, 16, 489, 31}, kBody, "body", f);
  // The side strips stop at row 128 because row 129 carries the bottom line and is checked on its
  // own.
  expect_all(d, {0, 16, 1, 128}, kBody, "body", f);
  expect_all(d, {470, 16, 489, 128}, kBody, "body", f);

  // Windows: 27 x 35 in 0x272727, nothing of that colour just outside.
  for (int left : {160, 248, 334, 418}) {
    // left to left + 26 is 27 columns, and rows 36 to 70 are 35.
    expect_all(d, {left, 36, left + 26, 70}, kTransponderWindow, "window", f);
    // Walks the one-pixel ring around the window, corners included in the column pass. Without it
    // a window drawn too large would pass, since its inner 27 x 35 pixels would still be right.
    for (int y = 35; y <= 71; ++y)
      for (int x : {left - 1, left + 27})
        if (d.rgb(x, y) == kTransponderWindow) f.fail("window wider than 27 at (", x, ",", y, ")");
    for (int x = left; x <= left + 26; ++x)
      for (int y : {35, 71})
        if (d.rgb(x, y) == kTransponderWindow) f.fail("window taller than 35 at (", x, ",", y, ")");
  }

  // Sockets: dark floor above the knob, lighter rim, grey cap under the knob.
  const std::array<int, 4> socket_left{149, 237, 323, 406}, socket_top{78, 79, 79, 79}, knob_left{156, 244, 330, 413};
  for (size_t i = 0; i < socket_left.size(); ++i) {
    expect_colour(d, socket_left[i] + 24, socket_top[i] + 6, kRecess, "socket floor", f);
    // The rim must be at least 0x1F, which is the body's 0x0F plus 0x10.
    const uint32_t rim = d.rgb(socket_left[i] + 47, socket_top[i] + 23);
    if (!is_grey(rim) || red(rim) < red(kBody) + 0x10) f.fail("socket rim not lighter: ", hex(rim));
    // The point (16, 15) within a 32 x 31 knob frame whose top-left corner is at (knob_left, 91),
    // so the middle of the cap; for the first socket that is (172, 106).
    const uint32_t cap = d.rgb(knob_left[i] + 16, 91 + 15);
    if (!is_grey(cap) || red(cap) < kKnobGreyLow || red(cap) > kKnobGreyHigh) f.fail("socket cap not grey: ", hex(cap));
  }

  // Mode selector: dark recess above a grey cap, white numerals around it.
  expect_colour(d, 66, 55, kRecess, "selector recess", f);
  const uint32_t selector_cap = d.rgb(66, 86);
  if (!is_grey(selector_cap) || red(selector_cap) < kKnobGreyLow || red(selector_cap) > kKnobGreyHigh)
    f.fail("selector cap not grey: ", hex(selector_cap));
  // Each point is the middle of an 11 x 11 box that must hold a white pixel. The shape of the
  // numeral is not examined.
  for (auto [x, y] : std::array<std::pair<int, int>, 4>{{{25, 79}, {32, 52}, {58, 37}, {92, 41}}})
    expect_some(d, {x - 5, y - 5, x + 5, y + 5}, is_white, "white numeral", f);

  // Bottom line: one mid grey from x 2 to 426, broken at 303-305.
  const uint32_t line = d.rgb(2, 129);
  if (!is_grey(line) || red(line) < 0x60 || red(line) > 0xA0) f.fail("bottom line not mid grey: ", hex(line));
  for (int x = 0; x < 490; ++x) {
    // Columns 0, 1, 303 to 305 and 427 to 489 are off the line and must show the body colour.
    const bool on_line = x >= 2 && x <= 426 && !(x >= 303 && x <= 305);
    expect_colour(d, x, 129, on_line ? line : kBody, on_line ? "bottom line" : "bottom row", f);
  }
  return f.result();
}

// One pass sorts the pixels into black surround, knob grey and pointer, and sums the pointer's
// offsets from the centre. The direction is then taken from those sums, so the pointer's exact
// outline is free.
testing::AssertionResult transponder_knob_facts(const Dib& d, int k) {
  Findings f;
  if (!sized(d, 32, 31, f)) return f.result();

  std::array<int, 4> black_per_corner{};
  double pointer_x = 0, pointer_y = 0;
  int pointer_count = 0;
  for_each_in({0, 0, 31, 30}, [&](int x, int y) {
    const uint32_t c = d.rgb(x, y);
    const double r = from_centre(d, x, y);
    if (c == kBlack) {
      // The centre is (16, 15.5), so the two end pixels of row 15 lie exactly 15.5 away; black
      // there counts as inside and fails.
      if (r <= 15.5) f.fail("black inside the knob at (", x, ",", y, ")");
      // The right half adds 1 and the lower half adds 2: a black pixel at (20, 3) is counted in
      // corner 1, and one at (3, 20) in corner 2.
      ++black_per_corner[size_t((x >= 16) + 2 * (y >= 16))];
      return;
    }
    // Greys between the knob's range and the pointer's are accepted here, so the pointer may have
    // softened edges; the next line forbids them farther than 11.5 from the centre.
    if (!is_grey(c) || red(c) < kKnobGreyLow || red(c) > red(kPointer)) f.fail("not a knob grey: ", hex(c));
    if (r > 11.5 && (red(c) > kKnobGreyHigh)) f.fail("light pixel beyond the pointer at (", x, ",", y, ")");
    if (c == kPointer) {
      if (r < 1 || r > 11) f.fail("pointer pixel ", r, " from the centre");
      // Offsets are taken from pixel centres, hence the half, so a symmetrical pointer adds up
      // without a bias to one side.
      pointer_x += x + 0.5 - 16;
      pointer_y += y + 0.5 - 15.5;
      ++pointer_count;
    }
  });
  // Row 15 is the middle row and holds no black; the corners are alike.
  for (int corner_black : black_per_corner)
    if (corner_black != 40) f.fail(corner_black, " black pixels in a corner, want 40 (160 in all)");
  // Must come before the division below, which would otherwise run with a count of zero when no
  // pointer pixel exists.
  if (pointer_count < 8) {
    f.fail("only ", pointer_count, " pointer pixels");
    return f.result();
  }
  const double distance = std::hypot(pointer_x, pointer_y) / pointer_count;
  // The sum points the same way as the mean, so no division is needed for the angle.
  const double angle = clockwise_from_up(pointer_x, pointer_y);
  if (distance < 4 || distance > 8) f.fail("pointer centre ", distance, " from the knob centre");
  // Frame 2 wants 90 degrees and accepts 82 to 98. Frame 0 accepts 357 as well, because the gap
  // wraps round to 3.
  if (angle_gap(angle, k * 45.0, 360) > 8) f.fail("pointer at ", angle, " degrees, want ", k * 45);
  return f.result();
}

// The sizes are compared first because a's coordinates are used to read b. A difference exactly at
// `radius` is allowed.
testing::AssertionResult differ_only_near_centre(const Dib& a, const Dib& b, double radius) {
  Findings f;
  if (a.width != b.width || a.height != b.height) return testing::AssertionFailure() << "sizes differ";
  for_each_in({0, 0, a.width - 1, a.height - 1}, [&](int x, int y) {
    if (a.rgb(x, y) != b.rgb(x, y) && from_centre(a, x, y) > radius)
      f.fail("differs at (", x, ",", y, "), ", from_centre(a, x, y), " from the centre");
  });
  return f.result();
}

// Compares colours rather than palette indices, so two pictures whose tables are ordered
// differently can still be equal.
testing::AssertionResult same_picture(const Dib& a, const Dib& b) {
  if (a.width != b.width || a.height != b.height) return testing::AssertionFailure() << "sizes differ";
  Findings f;
  for_each_in({0, 0, a.width - 1, a.height - 1}, [&](int x, int y) {
    if (a.rgb(x, y) != b.rgb(x, y)) f.fail("differs at (", x, ",", y, ")");
  });
  return f.result();
}

// A slot is symmetrical, so its mean position says nothing about its direction. The check
// therefore collects the sums needed for the spread of the dark pixels and takes the direction in
// which they spread most.
testing::AssertionResult radio_knob_facts(const Dib& d, int k) {
  Findings f;
  if (!sized(d, 30, 30, f)) return f.result();

  int black = 0;
  // The slot: the dark pixels of the face, well inside the bevel.
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  int slot = 0;
  for_each_in({0, 0, 29, 29}, [&](int x, int y) {
    const uint32_t c = d.rgb(x, y);
    const double r = from_centre(d, x, y);
    if (c == kBlack) {
      if (r <= 14) f.fail("black inside the knob at (", x, ",", y, ")");
      ++black;
      return;
    }
    if (!is_grey(c)) f.fail("not grey: ", hex(c), " at (", x, ",", y, ")");
    // Radius 10 keeps dark shading near the rim out of the sums, which would pull the axis away
    // from the slot.
    if (r < 10 && red(c) < 0x40) {
      const double px = x + 0.5 - 15, py = y + 0.5 - 15;
      // Sums of the offsets, their squares and their product are all that the mean and the
      // covariance below need.
      sx += px, sy += py, sxx += px * px, syy += py * py, sxy += px * py;
      ++slot;
    }
  });
  if (black < 146 || black > 160) f.fail(black, " black pixels, want 146 to 160");
  // Too few pixels give no dependable axis, and none at all would divide by zero below.
  if (slot < 20) {
    f.fail("only ", slot, " slot pixels");
    return f.result();
  }
  const double mx = sx / slot, my = sy / slot;
  // Spread around the mean, so a slot slightly off centre does not tilt the axis. An upright slot
  // has cyy above cxx and cxy near 0, so atan2 gives about 180; half of that plus 90 is 180, the
  // same line as 0.
  const double cxx = sxx / slot - mx * mx, cyy = syy / slot - my * my, cxy = sxy / slot - mx * my;
  // Principal axis, measured from +x toward +y (screen clockwise); from up, add 90.
  const double axis = 0.5 * std::atan2(2 * cxy, cxx - cyy) * 180.0 / std::numbers::pi + 90.0;
  if (std::hypot(mx, my) > 1.5) f.fail("slot off centre by ", std::hypot(mx, my));
  // The period is 180 because the axis has no head: frame 7 wants 252 degrees, and an axis found
  // at 72 is a gap of 0.
  if (angle_gap(axis, k * 36.0, 180) > 8) f.fail("slot at ", axis, " degrees, want ", k * 36, " (mod 180)");
  return f.result();
}

testing::AssertionResult radio_lamp_facts(const Dib& d) {
  Findings f;
  if (!sized(d, 28, 34, f)) return f.result();
  const Rect dot{13, 9, 15, 11};
  // Every pixel is prescribed: nine green ones in the dot and black in the other 943.
  for_each_in({0, 0, 27, 33}, [&](int x, int y) {
    expect_colour(d, x, y, dot.contains(x, y) ? kLampGreen : kBlack, dot.contains(x, y) ? "lamp dot" : "lamp", f);
  });
  return f.result();
}

testing::AssertionResult radio_background_facts(const Dib& d, const Dib& knob1) {
  Findings f;
  if (!sized(d, 300, 300, f)) return f.result();
  // Needed before the knob's pixels are read below with coordinates up to 29.
  if (knob1.width != 30 || knob1.height != 30) return testing::AssertionFailure() << "knob frame 1 is not 30 x 30";

  const Rect painted_knob{31, 136, 60, 165};
  // True where the knob hides the panel. Black pixels of the frame are its surround and do not
  // count, so the panel is still checked there. The position test comes first and keeps the frame
  // coordinates within 0 to 29.
  auto under_painted_knob = [&](int x, int y) {
    return painted_knob.contains(x, y) && knob1.rgb(x - painted_knob.x0, y - painted_knob.y0) != kBlack;
  };

  // Pure black: the two rounded top corners, at most a few pixels of the knob.
  expect_colour(d, 0, 0, kBlack, "top-left corner", f);
  expect_colour(d, 299, 0, kBlack, "top-right corner", f);
  int black_in_knob = 0;
  for_each_in({0, 0, 299, 299}, [&](int x, int y) {
    // Outside the painted knob, black is accepted only in the two 16 x 16 squares at the top
    // corners: (5, 3) may be black, (150, 5) may not.
    if (d.rgb(x, y) != kBlack) return;
    if (painted_knob.contains(x, y))
      ++black_in_knob;
    else if (y >= 16 || (x >= 16 && x < 284))
      f.fail("pure black at (", x, ",", y, ")");
  });
  if (black_in_knob > 10) f.fail(black_in_knob, " black pixels in the painted knob");
  for (auto [x, y] : std::array<std::pair<int, int>, 6>{{{0, 299}, {299, 299}, {150, 5}, {5, 150}, {295, 150}, {250, 60}}})
    expect_colour(d, x, y, kRadioPanel, "face plate", f);

  // The empty recess at the top left.
  const uint32_t recess_floor = d.rgb(80, 50);
  if (!is_grey(recess_floor) || red(recess_floor) > 0x10) f.fail("recess not dark: ", hex(recess_floor));
  expect_all(d, {27, 20, 143, 92}, recess_floor, "empty recess", f);

  // Channel window with its legend and painted digit.
  expect_some(d, {180, 20, 206, 25}, is_white, "white CHAN legend", f);
  expect_some(d, {188, 31, 199, 49}, is_light, "painted channel digit", f);
  expect_some(d, {187, 30, 200, 50}, [](uint32_t c) { return brightest(c) <= 0x10; }, "dark channel window", f);

  // Frequency discs and windows.
  for (int left : {37, 88, 137, 186, 236}) {
    // Both samples lie in the window's middle column and below row 165, where the painted knob
    // ends.
    expect_colour(d, left + 8, 170, kRecess, "disc", f);
    expect_colour(d, left + 8, 180, kRecess, "disc", f);
    const uint32_t floor = d.rgb(left + 8, 121);
    if (brightest(floor) <= brightest(kRecess) || brightest(floor) > 0x40) f.fail("window not dark grey: ", hex(floor));
    // The last column and last row are the lighter edge, and the remaining 16 x 20 pixels must
    // equal the sampled floor. For the window at 37, rows 136 to 139 run beneath the painted knob,
    // so pixels the knob covers are skipped.
    for_each_in({left, 119, left + 16, 139}, [&](int x, int y) {
      if (under_painted_knob(x, y)) return;
      const uint32_t c = d.rgb(x, y);
      const bool edge = x == left + 16 || y == 139;
      if (!edge && c != floor) f.fail("window at (", x, ",", y, ") is ", hex(c));
      if (edge && brightest(c) <= brightest(floor)) f.fail("window edge at (", x, ",", y, ") not lighter");
    });
    // Only the top and left need a look outside, because the lighter edge already marks where the
    // window ends on the right and at the bottom.
    for (int x = left; x <= left + 16; ++x)
      if (d.rgb(x, 118) == floor) f.fail("window taller than 21 at (", x, ",118)");
    for (int y = 119; y <= 139; ++y)
      if (d.rgb(left - 1, y) == floor) f.fail("window wider than 17 at (", left - 1, ",", y, ")");
  }

  // Decimal point: 3 x 3 light pixels on dark.
  const uint32_t point = d.rgb(179, 137);
  if (!is_light(point)) f.fail("decimal point not light: ", hex(point));
  // The 5 x 5 area is the point plus a one-pixel ring; the ring must stay dark, which fixes the
  // point at exactly 3 x 3.
  for_each_in({178, 136, 182, 140}, [&](int x, int y) {
    const bool inside = Rect{179, 137, 181, 139}.contains(x, y);
    if (inside && d.rgb(x, y) != point) f.fail("decimal point uneven at (", x, ",", y, ")");
    if (!inside && brightest(d.rgb(x, y)) > 0x40) f.fail("light beside the decimal point at (", x, ",", y, ")");
  });

  // The painted copy of knob frame 1.
  for_each_in({0, 0, 29, 29}, [&](int x, int y) {
    // Black pixels of the frame are skipped, since the panel shows through there. The others must
    // match exactly at an offset of (31, 136).
    if (knob1.rgb(x, y) != kBlack && d.rgb(31 + x, 136 + y) != knob1.rgb(x, y))
      f.fail("painted knob differs from frame 1 at (", 31 + x, ",", 136 + y, ")");
  });

  // The lamp's button: dark where the green square falls, a lighter ring.
  for_each_in({100, 261, 102, 263}, [&](int x, int y) {
    if (brightest(d.rgb(x, y)) > 0x10) f.fail("lamp button centre not dark at (", x, ",", y, ")");
  });
  // The box also takes in the dark centre, so this asks only for one lighter pixel around it.
  expect_some(d, {96, 257, 107, 268}, [](uint32_t c) { return brightest(c) >= 0x60; }, "button ring", f);

  // The three letter boxes are equal in size and stand 17 rows apart.
  expect_some(d, {21, 229, 29, 240}, is_white, "white U", f);
  expect_some(d, {21, 246, 29, 257}, is_white, "white H", f);
  expect_some(d, {21, 263, 29, 274}, is_white, "white F", f);
  return f.result();
}

}  // namespace picture_facts
