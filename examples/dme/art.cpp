// The DME panel's bitmaps: the background, with a painted window under each
// text box, the distance's point, a raised plate under the toggle and the
// legends; and the two lamps, a green and a white dot on see-through black.
// Sizes and places come from the layout (dme.h).
#include "control_art.h"
#include "dme.h"

namespace art {

static IndexedImage background() {
  Canvas canvas(DME.background.width, DME.background.height, colour::kBody);
  for (const ::Box& window : window_boxes(DME)) lit_window(canvas.cr(), corners(window));
  fill_box(canvas.cr(), {79, 32, 80, 33}, colour::kPointer);  // the point, after the third window
  sunken_box(canvas.cr(), corners(DME.controls[2].box), colour::kBand, colour::kEdgeLit, colour::kEdgeShadow);
  letter_in_box(canvas.cr(), Typeface::SansBold, "NM", {106, 26, 119, 34}, colour::kWhite);
  letter_in_box(canvas.cr(), Typeface::SansBold, "HLD", {70, 54, 89, 62}, colour::kWhite);
  return canvas.quantize(PaletteChoice{.darkest_grey = colour::kRecess.r});
}

static IndexedImage lamp(int which) {
  const ::Box box = DME.controls[3 + which].box;
  IndexedImage picture(box.width, box.height, kBlackIndex);
  const uint8_t ink = index_of(which == 0 ? colour::kLampGreen : colour::kWhite);
  for (int y = box.height / 2 - 3; y <= box.height / 2 + 3; ++y)
    for (int x = box.width / 2 - 3; x <= box.width / 2 + 3; ++x) picture.at(x, y) = ink;
  return picture;
}

// The bitmaps, with a preview of 12.4 NM from NAV2.
GaugeArt dme_art() {
  return control_panel_art(DME, {.background = background, .lamp = lamp, .preview = {12.4, 1}});
}

}  // namespace art
