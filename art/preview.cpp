#include "preview.h"

#include <string>

#include "canvas.h"
#include "lettering.h"
#include "radio_art.h"
#include "transponder_art.h"

namespace art {
namespace {

constexpr Rgb kDigitColour = grey(0xFA);

struct Shown {
  Box text_box;
  int knob_x, knob_y, frame;
  char digit;
};

void show(Canvas& canvas, const Shown& s, const IndexedImage& knob, double digit_cap) {
  letter_centred(canvas.cr(), Typeface::MonoBold, std::string(1, s.digit), digit_cap,
                 (s.text_box.x0 + s.text_box.x1 + 1) / 2.0, (s.text_box.y0 + s.text_box.y1 + 1) / 2.0, kDigitColour);
  if (s.frame >= 0) canvas.paste(knob, s.knob_x, s.knob_y, /*skip_black=*/true);
}

}  // namespace

IndexedImage transponder_preview() {
  const IndexedImage background = transponder_background();
  Canvas canvas(background.width, background.height, grey(0));
  canvas.paste(background, 0, 0, false);
  const Shown digits[] = {{{161, 36, 185, 70}, 156, 91, 1, '1'},
                          {{248, 36, 272, 70}, 244, 91, 2, '2'},
                          {{334, 36, 358, 70}, 330, 91, 3, '3'},
                          {{418, 36, 442, 70}, 413, 91, 4, '4'}};
  for (const Shown& s : digits) show(canvas, s, transponder_knob(s.frame), 15);
  return canvas.quantize(PaletteChoice{});
}

IndexedImage radio_preview() {
  const IndexedImage background = radio_background();
  Canvas canvas(background.width, background.height, grey(0));
  canvas.paste(background, 0, 0, false);
  const Shown digits[] = {{{37, 118, 54, 139}, 0, 0, -1, '1'},
                          {{87, 118, 104, 139}, 82, 136, 2, '2'},
                          {{136, 118, 153, 139}, 131, 136, 3, '3'},
                          {{185, 118, 202, 139}, 180, 136, 4, '4'},
                          {{235, 118, 252, 139}, 230, 136, 5, '5'}};
  for (const Shown& s : digits) show(canvas, s, radio_knob(s.frame < 0 ? 0 : s.frame), 11);
  canvas.paste(radio_lamp(), 87, 252, /*skip_black=*/true);
  return canvas.quantize(PaletteChoice{});
}

}  // namespace art
