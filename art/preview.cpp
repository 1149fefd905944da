/*
 * Composes one picture in painter's order: the background whole, then each digit's lettering
 * followed by its knob frame, then the extras, so later pieces cover earlier ones.
 */
#include "preview.h"

#include <string>

#include "canvas.h"

namespace art {

namespace {
constexpr Rgb kDigitColour = grey(0xFA);
}  // namespace

IndexedImage preview_of(const IndexedImage& background, const std::vector<ShownDigit>& digits,
                        const std::function<IndexedImage(int frame)>& knob, double digit_cap,
                        const std::vector<std::pair<IndexedImage, std::pair<int, int>>>& extras) {
  Canvas canvas(background.width, background.height, grey(0));
  canvas.paste(background, 0, 0, false);
  for (const ShownDigit& s : digits) {
    // The + 1 counts x1 and y1 as the last pixels inside the box: 30 to 49 centres on 40.0 in
    // pixel-edge coordinates.
    letter_centred(canvas.cr(), Typeface::MonoBold, std::string(1, s.digit), digit_cap,
                   (s.text_box.x0 + s.text_box.x1 + 1) / 2.0, (s.text_box.y0 + s.text_box.y1 + 1) / 2.0,
                   kDigitColour);
    if (s.frame >= 0) canvas.paste(knob(s.frame), s.knob_x, s.knob_y, /*skip_black=*/true);
  }
  for (const auto& [picture, at] : extras) canvas.paste(picture, at.first, at.second, /*skip_black=*/true);
  return canvas.quantize(PaletteChoice{});
}

}  // namespace art
