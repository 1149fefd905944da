// What the host draws for one refresh of a gauge, as plain data: bitmaps and
// texts in tree order, in pixels of the gauge's background. The renderer turns
// it into a PNG; the gauge layer builds it from the element records.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "image/pe_image.h"

namespace gaugehost {

struct DrawBitmap {
  const Dib* dib = nullptr;
  int x = 0, y = 0;
  bool black_transparent = false;  // icons and non-root images: pure black shows what lies below
};

// The Windows text-drawing (DT_) bits that DrawText::format may carry. Without
// CENTER or RIGHT the text starts at the box's left edge; without VCENTER or
// BOTTOM at its top. VCENTER and BOTTOM act on single-line text only, as the
// Windows call they come from does.
namespace dt {
inline constexpr uint32_t CENTER = 0x01;
inline constexpr uint32_t RIGHT = 0x02;
inline constexpr uint32_t VCENTER = 0x04;
inline constexpr uint32_t BOTTOM = 0x08;
inline constexpr uint32_t SINGLELINE = 0x20;  // no line breaks
}  // namespace dt

struct DrawText {
  int x = 0, y = 0, width = 0, height = 0;  // the text box
  std::string text;
  std::string font_face;  // e.g. "Courier New"
  int font_weight = 400;  // Windows weight scale, 700 bold
  uint32_t fore_colour = 0;  // COLORREF: red in the low byte
  uint32_t back_colour = 0;  // carried for completeness; the renderer does not paint it
  uint32_t format = 0;  // dt:: bits, e.g. dt::CENTER | dt::VCENTER | dt::SINGLELINE
};

using DrawOp = std::variant<DrawBitmap, DrawText>;

struct Picture {
  int width = 0, height = 0;
  std::vector<DrawOp> ops;
};

}  // namespace gaugehost
