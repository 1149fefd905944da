// The example gauge's bitmaps: the background, with a painted window under
// each text box, and ten knob frames, frame k with its slot turned k * 36
// degrees from upright. Sizes and places come from the layout (decimal.h).
#include "decimal.h"
#include "layout_art.h"

namespace art {

static IndexedImage background() {
  Canvas canvas(DECIMAL.background.width, DECIMAL.background.height, colour::kBody);
  for (const Window& window : DECIMAL.windows) lit_window(canvas.cr(), corners(window.box));
  // The root bitmap is drawn as it is: no see-through black in it.
  return canvas.quantize(PaletteChoice{.darkest_grey = colour::kRecess.r});
}

static IndexedImage knob(int frame) {
  const SlottedKnob face{.cx = 15, .cy = 15, .radius = 15.5, .face_radius = 11.5, .slot_width = 3.0};
  return slotted_knob_frame(knob_size(DECIMAL), grey(0x34), face, frame * 36.0);
}

// The bitmaps, with a preview showing 234.
GaugeArt decimal_art() {
  return knob_panel_art(DECIMAL, {.background = background, .knob = knob, .knob_frames = 10,
                                  .preview_value = 0x234, .preview_digit_cap = 12});
}

}  // namespace art
