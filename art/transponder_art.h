// The transponder's nine bitmaps: the 490 x 130 panel and eight 32 x 31 knob
// frames, frame k pointing k * 45 degrees clockwise from straight up.
#pragma once

#include <vector>

#include "indexed_image.h"

namespace art {

constexpr int kTransponderKnobFrames = 8;

IndexedImage transponder_background();
IndexedImage transponder_knob(int frame);

// All nine, named by their place in the output folder.
std::vector<NamedPicture> transponder_pictures();

}  // namespace art
