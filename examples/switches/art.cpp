// The switch panel's bitmaps: the background, with a painted window under
// each text box and a raised switch plate under the toggle's area, and the
// two lamps, a green and a white dot on see-through black. Sizes and places
// come from the layout (switches.h).
#include "control_art.h"
#include "switches.h"

namespace art {

static IndexedImage background() {
  Canvas canvas(SWITCHES.background.width, SWITCHES.background.height, colour::kBody);
  for (const ::Box& window : window_boxes(SWITCHES)) lit_window(canvas.cr(), corners(window));
  sunken_box(canvas.cr(), corners(SWITCHES.controls[1].box), colour::kBand, colour::kEdgeLit, colour::kEdgeShadow);
  return canvas.quantize(PaletteChoice{.darkest_grey = colour::kRecess.r});
}

static IndexedImage lamp(int which) {
  const ::Box box = SWITCHES.controls[2 + which].box;
  IndexedImage picture(box.width, box.height, kBlackIndex);
  const uint8_t ink = index_of(which == 0 ? colour::kLampGreen : colour::kWhite);
  for (int y = box.height / 2 - 3; y <= box.height / 2 + 3; ++y)
    for (int x = box.width / 2 - 3; x <= box.width / 2 + 3; ++x) picture.at(x, y) = ink;
  return picture;
}

GaugeArt switches_art() { return control_panel_art(SWITCHES, {.background = background, .lamp = lamp}); }

}  // namespace art
