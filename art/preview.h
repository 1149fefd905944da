// Previews: a panel as the host would show it, for looking at: the background
// with window digits and knob frames on top. Not part of the modules.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "indexed_image.h"
#include "lettering.h"

namespace art {

struct ShownDigit {
  Box text_box;            // the window's text box
  int knob_x, knob_y;      // where its knob frame goes
  int frame;               // the frame shown, or -1 for no knob
  char digit;
};

// The background with each digit lettered in its box, digit_cap pixels high,
// and each knob frame drawn by knob(frame) pasted as the host draws icons.
IndexedImage preview_of(const IndexedImage& background, const std::vector<ShownDigit>& digits,
                        const std::function<IndexedImage(int frame)>& knob, double digit_cap,
                        const std::vector<std::pair<IndexedImage, std::pair<int, int>>>& extras = {});

}  // namespace art
