// Pictures of each panel as the host would show it, for looking at: the
// background with knob frames and window digits on top. Not part of the
// modules.
#pragma once

#include "indexed_image.h"

namespace art {

// Transponder showing the code 1234.
IndexedImage transponder_preview();
// Radio showing 123.45 with its lamp lit.
IndexedImage radio_preview();

}  // namespace art
