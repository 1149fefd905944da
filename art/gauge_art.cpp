/*
 * Pairs each knob frame's resource id and file name with a deferred call to draw, holding its own
 * frame number.
 */
#include "gauge_art.h"

namespace art {

std::vector<Bitmap> knob_frames(int count, std::function<IndexedImage(int frame)> draw) {
  std::vector<Bitmap> frames;
  for (int k = 0; k < count; ++k)
    frames.push_back({knob_frame_bitmap(k), "knob" + std::to_string(k) + ".bmp", [draw, k] { return draw(k); }});
  return frames;
}

}  // namespace art
