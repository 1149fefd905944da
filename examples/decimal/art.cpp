// The example gauge's bitmaps: a 180 x 90 panel with three painted windows,
// and ten 30 x 30 knob frames (frame k: slot k * 36 degrees from upright).
#include "canvas.h"
#include "gauge_art.h"
#include "panel_parts.h"
#include "preview.h"

namespace art {
namespace {

constexpr int kPanelWidth = 180, kPanelHeight = 90;
// The windows' text boxes are 20 x 24 at x 30, 80 and 130, y 14 (the records).
constexpr int kWindowLeft[] = {30, 80, 130};
constexpr int kWindowTop = 14, kWindowWidth = 20, kWindowHeight = 24;

constexpr int kKnobSize = 30;
constexpr SlottedKnob kKnob{.cx = 15, .cy = 15, .radius = 15.5, .face_radius = 11.5, .slot_width = 3.0};
constexpr double kStepDeg = 36.0;
constexpr int kFrames = 10;

IndexedImage background() {
  Canvas canvas(kPanelWidth, kPanelHeight, colour::kBody);
  for (int left : kWindowLeft)
    lit_window(canvas.cr(), Box{left, kWindowTop, left + kWindowWidth - 1, kWindowTop + kWindowHeight - 1});
  // The root bitmap is drawn as it is: no see-through black in it.
  return canvas.quantize(PaletteChoice{.darkest_grey = colour::kRecess.r});
}

IndexedImage knob(int frame) {
  return slotted_knob_frame(kKnobSize, kKnobSize, grey(0x34), kKnob, frame * kStepDeg);
}

// Showing 234.
IndexedImage preview() {
  return preview_of(background(),
                    {{{30, 14, 49, 37}, 25, 50, 2, '2'},
                     {{80, 14, 99, 37}, 75, 50, 3, '3'},
                     {{130, 14, 149, 37}, 125, 50, 4, '4'}},
                    knob, 12);
}

}  // namespace

// [art]
GaugeArt decimal_art() {
  std::vector<Bitmap> bitmaps{{BITMAP_BACKGROUND, "background.bmp", background}};
  for (Bitmap& frame : knob_frames(kFrames, knob)) bitmaps.push_back(std::move(frame));
  return {.bitmaps = bitmaps, .preview = preview};
}
// [/art]

}  // namespace art
