// The altitude selector's bitmaps: the background, with a painted window
// under each text box, a raised plate under the ALT button and the legends;
// ten knob frames; the ALT lamp, a green dot; and the alert's two frames,
// dark and a white bar. Sizes and places come from the layout (altitude.h).
#include "altitude.h"
#include "control_art.h"

namespace art {

static IndexedImage background() {
  Canvas canvas(ALTITUDE.background.width, ALTITUDE.background.height, colour::kBody);
  for (const ::Box& window : window_boxes(ALTITUDE)) lit_window(canvas.cr(), corners(window));
  sunken_box(canvas.cr(), corners(ALTITUDE.controls[2].box), colour::kBand, colour::kEdgeLit, colour::kEdgeShadow);
  letter_in_box(canvas.cr(), Typeface::SansBold, "ALT", {178, 54, 201, 63}, colour::kWhite);
  letter_in_box(canvas.cr(), Typeface::SansBold, "FT", {154, 22, 165, 30}, colour::kWhite);
  return canvas.quantize(PaletteChoice{.darkest_grey = colour::kRecess.r});
}

static IndexedImage knob(int frame) {
  const SlottedKnob face{.cx = 13, .cy = 13, .radius = 13.5, .face_radius = 10, .slot_width = 3.0};
  return slotted_knob_frame(kit::knob_size(ALTITUDE), grey(0x34), face, frame * 36.0);
}

// A filled square of `ink` in the middle of a see-through picture.
static IndexedImage dot(::Size size, int half, Rgb ink) {
  IndexedImage picture(size.width, size.height, kBlackIndex);
  for (int y = size.height / 2 - half; y <= size.height / 2 + half; ++y)
    for (int x = size.width / 2 - half; x <= size.width / 2 + half; ++x) picture.at(x, y) = index_of(ink);
  return picture;
}

static IndexedImage lamp(int) { return dot({16, 16}, 3, colour::kLampGreen); }

static IndexedImage alert(bool lit) {
  IndexedImage picture(ALTITUDE_ALERT.width, ALTITUDE_ALERT.height, kBlackIndex);
  for (int y = 3; lit && y < ALTITUDE_ALERT.height - 3; ++y)
    for (int x = 2; x < ALTITUDE_ALERT.width - 2; ++x) picture.at(x, y) = index_of(colour::kWhite);
  return picture;
}

// The bitmaps, with a preview of 12,400 ft selected, the aircraft at 11,650
// ft; and the alert's frames, which are the gauge's own.
GaugeArt altitude_art() {
  GaugeArt drawn = control_panel_art(ALTITUDE, {.background = background, .knob = knob, .lamp = lamp,
                                                .preview = {12400, 11650}});
  drawn.bitmaps.push_back({ALERT_DARK, "alert0.bmp", [] { return alert(false); }});
  drawn.bitmaps.push_back({ALERT_LIT, "alert1.bmp", [] { return alert(true); }});
  return drawn;
}

}  // namespace art
