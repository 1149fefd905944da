// The example gauge's bitmaps: the background, with a painted window under
// each text box, and ten knob frames, frame k with its slot turned k * 36
// degrees from upright. Sizes and places come from the layout (decimal.h).
#include "control_art.h"
#include "decimal.h"

namespace art {

static IndexedImage background() {
  Canvas canvas(DECIMAL.background.width, DECIMAL.background.height, colour::kBody);
  for (const ::Box& window : window_boxes(DECIMAL)) lit_window(canvas.cr(), corners(window));
  // The root bitmap is drawn as it is: no see-through black in it.
  return canvas.quantize(PaletteChoice{.darkest_grey = colour::kRecess.r});
}

static IndexedImage knob(int frame) {
  const SlottedKnob face{.cx = 15, .cy = 15, .radius = 15.5, .face_radius = 11.5, .slot_width = 3.0};
  return slotted_knob_frame(kit::knob_size(DECIMAL), grey(0x34), face, frame * 36.0);
}

// The bitmaps, with a preview showing 234.
GaugeArt decimal_art() {
  return control_panel_art(DECIMAL, {.background = background, .knob = knob, .preview = {0x234}});
}

}  // namespace art
