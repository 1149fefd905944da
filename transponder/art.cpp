// The transponder's bitmaps: the 490 x 130 panel and eight 32 x 31 knob
// frames, frame k pointing k * 45 degrees clockwise from straight up. The
// panel's and the knobs' sizes, and where the knobs are drawn, come from the
// layout in transponder.h.
#include <array>
#include <optional>

#include "canvas.h"
#include "control_art.h"
#include "lettering.h"
#include "panel_parts.h"
#include "transponder.h"

namespace art {
namespace {

// Panel geometry, in pixels of the 490 x 130 background.
constexpr int kPanelWidth = TRANSPONDER.background.width, kPanelHeight = TRANSPONDER.background.height;
constexpr int kBandLastRow = 15;
constexpr Box kMakerLine{23, 5, 144, 10};
constexpr Box kXpdrLegend{354, 2, 388, 11};
constexpr Box kModelLegend{400, 2, 469, 11};
constexpr const char* kMakerText = "ZARN ATC TRANSPONDER";
constexpr const char* kModelText = "ZT/40210";

constexpr Circle kSelectorRecess{66.5, 76.5, 31.5, 31.5};
constexpr double kSelectorRim = 3.5;
constexpr double kSelectorCapRadius = 19.0;
constexpr double kSelectorCapY = 86.0;  // the cap rests low in its recess
constexpr double kSelectorPointerDeg = -10.0;  // toward the "3"
constexpr double kNumeralCap = 9.0;
struct Numeral {
  const char* text;
  double cx, cy;
};
constexpr std::array<Numeral, 4> kNumerals{{{"1", 25, 79}, {"2", 32, 52}, {"3", 58, 37}, {"4", 92, 41}}};

constexpr int kWindowTop = 36, kWindowBottom = 70, kWindowWidth = 27;
constexpr std::array<int, 4> kWindowLeft{160, 248, 334, 418};

// Knob sockets, 49 x 46, under the windows; the first sits one row higher.
// Each holds a painted cap where its knob element draws its frames.
constexpr int kSocketWidth = 49, kSocketHeight = 46;
constexpr std::array<int, 4> kSocketLeft{149, 237, 323, 406};
constexpr std::array<int, 4> kSocketTop{78, 79, 79, 79};
constexpr double kSocketRim = 3.5;

constexpr int kLineRow = 129, kLineFrom = 2, kLineTo = 426, kGapFrom = 303, kGapTo = 305;

constexpr Rgb kRimDark = grey(0x26), kRimLight = grey(0x62);

// Knob frame geometry, in pixels of the 32 x 31 frame. The disc is a little
// larger than the box, so its sides are flattened and exactly 40 pixels in
// each corner lie outside it.
constexpr int kKnobWidth = kit::knob_size(TRANSPONDER).width, kKnobHeight = kit::knob_size(TRANSPONDER).height;
constexpr PointerKnob kFrameKnob{
    .cx = kKnobWidth / 2.0,
    .cy = kKnobHeight / 2.0,
    .radius = 16.5,
    .face_radius = 11.5,
    .pointer_from = 2.0,
    .pointer_to = 10.0,
    .pointer_width = 3.0,
    .ridges = 24,
};
constexpr double kFrameStepDeg = 45.0;

constexpr int kKnobFrames = 8;

IndexedImage knob_picture(std::optional<double> pointer_deg) {
  return pointer_knob_frame(kKnobWidth, kKnobHeight, grey(0x5B), kFrameKnob, pointer_deg);
}

void draw_band(cairo_t* cr) { fill_box(cr, Box{0, 0, kPanelWidth - 1, kBandLastRow}, colour::kBand); }

void draw_band_lettering(cairo_t* cr) {
  letter_in_box(cr, Typeface::SansBold, kMakerText, kMakerLine, colour::kBandBlue);
  letter_in_box(cr, Typeface::SansBold, "XPDR", kXpdrLegend, colour::kWhite);
  letter_in_box(cr, Typeface::SansBold, kModelText, kModelLegend, colour::kWhite);
}

void draw_mode_selector(cairo_t* cr) {
  round_recess(cr, kSelectorRecess, kSelectorRim, kRimDark, kRimLight, colour::kRecess);
  const PointerKnob cap{
      .cx = kSelectorRecess.cx,
      .cy = kSelectorCapY,
      .radius = kSelectorCapRadius,
      .face_radius = 13.5,
      .pointer_from = 4.0,
      .pointer_to = 12.5,
      .pointer_width = 3.0,
      .ridges = 28,
  };
  pointer_knob(cr, cap, kSelectorPointerDeg);
  for (const Numeral& n : kNumerals)
    letter_centred(cr, Typeface::SansBold, n.text, kNumeralCap, n.cx, n.cy, colour::kWhite);
}

void draw_digit_windows(cairo_t* cr) {
  for (int left : kWindowLeft)
    fill_box(cr, Box{left, kWindowTop, left + kWindowWidth - 1, kWindowBottom}, colour::kWindow);
}

void draw_knob_sockets(Canvas& canvas) {
  const IndexedImage cap = knob_picture(std::nullopt);
  for (size_t i = 0; i < kSocketLeft.size(); ++i) {
    const Circle outline{kSocketLeft[i] + kSocketWidth / 2.0, kSocketTop[i] + kSocketHeight / 2.0,
                         kSocketWidth / 2.0, kSocketHeight / 2.0};
    round_recess(canvas.cr(), outline, kSocketRim, kRimDark, kRimLight, colour::kRecess);
    // The knob element covers this cap exactly; it shows the knob's body
    // wherever the frame is see-through black, so the edge stays clean.
    const ::Box knob = TRANSPONDER.controls[0].knobs[i].box;
    canvas.paste(cap, knob.x, knob.y, /*skip_black=*/true);
  }
}

void draw_bottom_line(cairo_t* cr) {
  fill_box(cr, Box{kLineFrom, kLineRow, kGapFrom - 1, kLineRow}, colour::kMidGrey);
  fill_box(cr, Box{kGapTo + 1, kLineRow, kLineTo, kLineRow}, colour::kMidGrey);
}

IndexedImage knob(int frame) { return knob_picture(frame * kFrameStepDeg); }

IndexedImage background() {
  Canvas canvas(kPanelWidth, kPanelHeight, colour::kBody);
  draw_band(canvas.cr());
  draw_band_lettering(canvas.cr());
  draw_mode_selector(canvas.cr());
  draw_digit_windows(canvas.cr());
  draw_knob_sockets(canvas);
  draw_bottom_line(canvas.cr());
  // No pure black and nothing darker than the recesses' floor.
  return canvas.quantize(PaletteChoice{.darkest_grey = colour::kRecess.r});
}

}  // namespace

GaugeArt transponder_art() {
  // The preview shows the code 1234.
  return control_panel_art(TRANSPONDER, {.background = background,
                                         .knob = knob,
                                         .knob_frames = kKnobFrames,
                                         .preview = {0x1234},
                                         .preview_digit_cap = 15});
}

}  // namespace art
