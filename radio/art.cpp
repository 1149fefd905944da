// The radio's twelve bitmaps: the 300 x 300 panel, ten 30 x 30 knob frames
// (frame k: slot k * 36 degrees clockwise from upright) and the 28 x 34 lamp.
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "canvas.h"
#include "control_art.h"
#include "lettering.h"
#include "panel_parts.h"
#include "radio.h"

namespace art {
namespace {

// Panel geometry, in pixels of the 300 x 300 background.
constexpr int kPanelSize = RADIO.background.width;  // and as high
static_assert(RADIO.background.height == kPanelSize);
constexpr double kCornerRadius = 12.0;  // the two top corners

constexpr Box kChannelRecess{25, 18, 145, 94};  // top left, left empty
constexpr Box kChanLegend{180, 20, 206, 25};
constexpr Box kChanWindow{186, 29, 201, 51};
constexpr double kChanDigitCap = 13.0;

// The five frequency discs lie under the five windows, centred where the
// knobs (and the painted knob of the leading "1") are drawn.
constexpr std::array<double, 5> kDiscCentreX{46, 97, 146, 195, 245};
constexpr double kDiscCentreY = 151, kDiscRadius = 35;
constexpr std::array<int, 5> kWindowLeft{37, 88, 137, 186, 236};
constexpr int kWindowTop = 119, kWindowWidth = 17, kWindowHeight = 21;
constexpr Box kDecimalPoint{179, 137, 181, 139};
constexpr int kPaintedKnobX = 31, kPaintedKnobY = 136, kPaintedKnobFrame = 1;

constexpr std::array<Box, 3> kUhfLetters{{{21, 229, 29, 239}, {21, 246, 29, 256}, {21, 264, 29, 274}}};
constexpr const char* kUhfText = "UHF";

constexpr Circle kSelectorRecess{65, 247.5, 24, 23.5};
constexpr double kSelectorPointerDeg = 20.0;  // at "NORM"
constexpr double kLegendArcRadius = 35.0;
struct ArcLegend {
  const char* text;
  double deg;  // clockwise from straight up, seen from the selector's centre
};
constexpr std::array<ArcLegend, 4> kSelectorLegends{{{"OFF", -50}, {"MAIN", -22}, {"NORM", 22}, {"ADF", 50}}};

constexpr Circle kIdentButton{101.5, 262.5, 6, 6};  // its dark centre lies under the lamp's green square
constexpr double kIdentLensRadius = 3.2;
constexpr double kIdentLegendY = 275;

constexpr SlottedKnob kVoxKnob{.cx = 146, .cy = 227, .radius = 18, .face_radius = 13.5, .slot_width = 3.5};
constexpr double kVoxSlotDeg = -45;  // one end at "ON"
constexpr double kVoxLegendY = 203, kVoxOffX = 123, kVoxOnX = 170, kVoxStateY = 246;

constexpr Circle kPresetRecess{235, 244.5, 24, 23.5};
constexpr double kPresetPointerDeg = -40;  // toward "OPEN"
constexpr double kPresetLegendY = 212.5, kOpenX = 200, kSqlX = 270, kOpenSqlY = 224;

constexpr double kLegendCap = 6.0;
constexpr double kArcLegendCap = 5.0;  // the selector's four legends share a tight arc
constexpr Rgb kRimDark = grey(0x0C), kRimLight = grey(0x4E);
constexpr Rgb kChanDigit = grey(0xFA);

// Knob frame geometry, in pixels of the 30 x 30 frame.
constexpr int kKnobSize = kit::knob_size(RADIO).width;  // and as high
static_assert(kit::knob_size(RADIO).height == kKnobSize);
constexpr SlottedKnob kFrameKnob{
    .cx = kKnobSize / 2.0, .cy = kKnobSize / 2.0, .radius = 15.52, .face_radius = 11.5, .slot_width = 3.0};
constexpr double kFrameStepDeg = 36.0;
constexpr int kKnobFrames = 10;

constexpr int kLampWidth = RADIO.controls[1].box.width, kLampHeight = RADIO.controls[1].box.height;
constexpr Box kLampDot{13, 9, 15, 11};

// A small raised knob cap with a pointer, as used in the round recesses.
PointerKnob recess_cap(const Circle& recess) {
  return PointerKnob{.cx = recess.cx,
                     .cy = recess.cy + 1,
                     .radius = 15,
                     .face_radius = 10.5,
                     .pointer_from = 3,
                     .pointer_to = 10,
                     .pointer_width = 2.5,
                     .ridges = 24};
}

// Pixels whose centres lie beyond the arcs of the two rounded top corners.
bool outside_top_corners(int x, int y) {
  const double px = x + 0.5, py = y + 0.5;
  const double arc_cx = px < kCornerRadius ? kCornerRadius : kPanelSize - kCornerRadius;
  const bool in_corner_square = py < kCornerRadius && (px < kCornerRadius || px > kPanelSize - kCornerRadius);
  return in_corner_square && std::hypot(px - arc_cx, py - kCornerRadius) > kCornerRadius;
}

void draw_face_plate(cairo_t* cr) {
  const double r = kCornerRadius, s = kPanelSize;
  cairo_new_path(cr);
  cairo_arc(cr, r, r, r, std::numbers::pi, 1.5 * std::numbers::pi);
  cairo_arc(cr, s - r, r, r, 1.5 * std::numbers::pi, 2 * std::numbers::pi);
  cairo_line_to(cr, s, s);
  cairo_line_to(cr, 0, s);
  cairo_close_path(cr);
  set_colour(cr, colour::kRadioPanel);
  cairo_fill(cr);
}

void draw_channel_recess(cairo_t* cr) { sunken_box(cr, kChannelRecess, colour::kRecess, colour::kEdgeShadow, colour::kEdgeLit); }

void draw_channel_window(cairo_t* cr) {
  letter_in_box(cr, Typeface::SansBold, "CHAN", kChanLegend, colour::kWhite);
  sunken_box(cr, kChanWindow, colour::kRecess, colour::kEdgeShadow, colour::kEdgeLit);
  letter_centred(cr, Typeface::MonoBold, "8", kChanDigitCap, (kChanWindow.x0 + kChanWindow.x1 + 1) / 2.0,
                 (kChanWindow.y0 + kChanWindow.y1 + 1) / 2.0, kChanDigit);
}

void draw_frequency_discs(cairo_t* cr) {
  set_colour(cr, colour::kRecess);
  for (double cx : kDiscCentreX) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, kDiscCentreY, kDiscRadius, 0, 2 * std::numbers::pi);
  }
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(cr);
}

void draw_frequency_windows(cairo_t* cr) {
  for (int left : kWindowLeft) lit_window(cr, Box{left, kWindowTop, left + kWindowWidth - 1, kWindowTop + kWindowHeight - 1});
}

void draw_decimal_point(cairo_t* cr) { fill_box(cr, kDecimalPoint, colour::kPointer); }

IndexedImage knob(int frame) { return slotted_knob_frame(kKnobSize, kKnobSize, grey(0x34), kFrameKnob, frame * kFrameStepDeg); }

void draw_painted_knob(Canvas& canvas) {
  canvas.paste(knob(kPaintedKnobFrame), kPaintedKnobX, kPaintedKnobY, /*skip_black=*/true);
}

void draw_uhf_letters(cairo_t* cr) {
  for (size_t i = 0; i < kUhfLetters.size(); ++i)
    letter_in_box(cr, Typeface::SansBold, std::string(1, kUhfText[i]), kUhfLetters[i], colour::kWhite);
}

void draw_mode_selector(cairo_t* cr) {
  round_recess(cr, kSelectorRecess, 3, kRimDark, kRimLight, colour::kRecess);
  pointer_knob(cr, recess_cap(kSelectorRecess), kSelectorPointerDeg);
  for (const ArcLegend& legend : kSelectorLegends) {
    const double a = legend.deg * std::numbers::pi / 180;
    letter_centred(cr, Typeface::SansBold, legend.text, kArcLegendCap,
                   kSelectorRecess.cx + kLegendArcRadius * std::sin(a),
                   kSelectorRecess.cy - kLegendArcRadius * std::cos(a), colour::kWhite);
  }
}

void draw_ident_button(cairo_t* cr) {
  round_recess(cr, kIdentButton, kIdentButton.rx - kIdentLensRadius, grey(0xA0), grey(0x40), colour::kRecess);
  letter_centred(cr, Typeface::SansBold, "IDNT", kLegendCap, kIdentButton.cx, kIdentLegendY, colour::kWhite);
}

void draw_vox_knob(cairo_t* cr) {
  slotted_knob(cr, kVoxKnob, kVoxSlotDeg);
  letter_centred(cr, Typeface::SansBold, "VOX", kLegendCap, kVoxKnob.cx, kVoxLegendY, colour::kWhite);
  letter_centred(cr, Typeface::SansBold, "OFF", kLegendCap, kVoxOffX, kVoxStateY, colour::kWhite);
  letter_centred(cr, Typeface::SansBold, "ON", kLegendCap, kVoxOnX, kVoxStateY, colour::kWhite);
}

void draw_preset_knob(cairo_t* cr) {
  round_recess(cr, kPresetRecess, 3, kRimDark, kRimLight, colour::kRecess);
  pointer_knob(cr, recess_cap(kPresetRecess), kPresetPointerDeg);
  letter_centred(cr, Typeface::SansBold, "PRESET", kLegendCap, kPresetRecess.cx, kPresetLegendY, colour::kWhite);
  letter_centred(cr, Typeface::SansBold, "OPEN", kLegendCap, kOpenX, kOpenSqlY, colour::kWhite);
  letter_centred(cr, Typeface::SansBold, "SQL", kLegendCap, kSqlX, kOpenSqlY, colour::kWhite);
}

IndexedImage lamp(int) {
  IndexedImage picture(kLampWidth, kLampHeight, kBlackIndex);
  const uint8_t green = index_of(colour::kLampGreen);
  for (int y = kLampDot.y0; y <= kLampDot.y1; ++y)
    for (int x = kLampDot.x0; x <= kLampDot.x1; ++x) picture.at(x, y) = green;
  return picture;
}

IndexedImage background() {
  Canvas canvas(kPanelSize, kPanelSize, colour::kPureBlack);
  draw_face_plate(canvas.cr());
  draw_channel_recess(canvas.cr());
  draw_channel_window(canvas.cr());
  draw_frequency_discs(canvas.cr());
  draw_frequency_windows(canvas.cr());
  draw_decimal_point(canvas.cr());
  draw_painted_knob(canvas);
  draw_uhf_letters(canvas.cr());
  draw_mode_selector(canvas.cr());
  draw_ident_button(canvas.cr());
  draw_vox_knob(canvas.cr());
  draw_preset_knob(canvas.cr());
  // Pure black only beyond the rounded corners; the antialiased arc edge
  // and every dark part stay at or above the discs' (7, 7, 7).
  return canvas.quantize(PaletteChoice{.darkest_grey = colour::kRecess.r}, outside_top_corners);
}

}  // namespace

GaugeArt radio_art() {
  // The preview shows 123.45 with its lamp lit.
  return control_panel_art(RADIO, {.background = background,
                                   .knob = knob,
                                   .knob_frames = kKnobFrames,
                                   .lamp = lamp,
                                   .preview = {0x2345},
                                   .preview_digit_cap = 11});
}

}  // namespace art
