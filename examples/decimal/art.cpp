// The example gauge's bitmaps: its background with a painted window under
// each text box, and ten knob frames (frame k: the slot k * 36 degrees from
// upright). Their sizes and places come from the layout in decimal.h.
#include "canvas.h"
#include "decimal.h"
#include "layout_art.h"
#include "panel_parts.h"

namespace art {
namespace {

// [art]
IndexedImage background() {
  Canvas canvas(DECIMAL.background.width, DECIMAL.background.height, colour::kBody);
  for (const Window& window : DECIMAL.windows) lit_window(canvas.cr(), corners(window.box));
  // The root bitmap is drawn as it is: no see-through black in it.
  return canvas.quantize(PaletteChoice{.darkest_grey = colour::kRecess.r});
}

IndexedImage knob(int frame) {
  const Size size = knob_size(DECIMAL);
  const SlottedKnob face{.cx = 15, .cy = 15, .radius = 15.5, .face_radius = 11.5, .slot_width = 3.0};
  return slotted_knob_frame(size.width, size.height, grey(0x34), face, frame * 36.0);
}

}  // namespace

GaugeArt decimal_art() {
  return knob_panel_art(DECIMAL, {.background = background,
                                  .knob = knob,
                                  .knob_frames = 10,
                                  .preview_value = 0x234,
                                  .preview_digit_cap = 12});
}
// [/art]

}  // namespace art
