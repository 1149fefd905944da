// Boxes and sizes in background pixels, as the records store them and as a
// layout states them, and the host code of the mouse areas in those boxes. Plain data only: the art generator, a native program,
// includes this header too.
#pragma once

#include <stdint.h>

// A rectangle in background pixels: columns x to x+width-1, rows y to
// y+height-1. Mouse areas store boxes in this form.
struct Box {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

struct Size {
  int32_t width;
  int32_t height;
};

inline constexpr Box NO_BOX = {.x = 0, .y = 0, .width = 0, .height = 0};

constexpr bool is_empty(Box box) { return box.width <= 0 || box.height <= 0; }

constexpr bool inside(Box box, Size background) {
  return box.x >= 0 && box.y >= 0 && box.width > 0 && box.height > 0 && box.x + box.width <= background.width &&
         box.y + box.height <= background.height;
}

// Where a click on a knob turns it: `down` (the left half) turns it down,
// `up` (the right half) up.
struct KnobHalves {
  Box down;
  Box up;
};

// A knob's two halves, from its box: the left half takes the columns left
// of the middle, the right half the rest.
constexpr KnobHalves halves_of(Box knob) {
  const int32_t left = knob.width / 2;
  return {
      .down = {.x = knob.x, .y = knob.y, .width = left, .height = knob.height},
      .up = {.x = knob.x + left, .y = knob.y, .width = knob.width - left, .height = knob.height},
  };
}

// The host code every child mouse area carries; a new gauge's parent area
// carries it too (the transponder's parent carries its own, 0xA12A).
inline constexpr uint32_t HOST_CODE_CHILD = 0xA700;
