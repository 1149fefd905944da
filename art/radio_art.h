// The radio's twelve bitmaps: the 300 x 300 panel, ten 30 x 30 knob frames
// (frame k: slot k * 36 degrees clockwise from upright) and the 28 x 34 lamp.
#pragma once

#include <vector>

#include "indexed_image.h"

namespace art {

constexpr int kRadioKnobFrames = 10;

IndexedImage radio_background();
IndexedImage radio_knob(int frame);
IndexedImage radio_lamp();

std::vector<NamedPicture> radio_pictures();

}  // namespace art
