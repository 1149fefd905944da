// The resource ids of a gauge's bitmaps. The element records name them, and
// zarn-art writes each gauge's resource lines from the same constants, so an
// id is written once. (Plain constants only: the art generator, a native
// program, includes this too.)
#pragma once

#include <stdint.h>

inline constexpr int32_t BITMAP_BACKGROUND = 4096;
inline constexpr int32_t BITMAP_KNOB_FRAME_0 = 8192;  // frame k is 8192 + 3k
inline constexpr int32_t KNOB_FRAME_ID_STEP = 3;
inline constexpr int32_t BITMAP_LAMP = 12288;  // lamp k of a layout of controls is 12288 + k
inline constexpr int32_t BITMAP_OWN = 16384;   // a gauge's own elements' bitmaps, from here on

constexpr int32_t knob_frame_bitmap(int32_t frame) { return BITMAP_KNOB_FRAME_0 + KNOB_FRAME_ID_STEP * frame; }
constexpr int32_t lamp_bitmap(int32_t lamp) { return BITMAP_LAMP + lamp; }
