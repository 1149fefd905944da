// Drawing pieces shared by both panels: recesses, knobs and flat fills. Light
// falls from the upper left throughout, so raised parts are lit at their upper
// left and recesses at their lower right.
#pragma once

#include <cairo.h>

#include <optional>

#include "indexed_image.h"

#include "lettering.h"
#include "palette.h"

namespace art {

struct Circle {
  double cx, cy;  // centre, in pixel-edge coordinates (pixel x covers x..x+1)
  double rx, ry;  // radii; equal for a true circle
};

// Fills whole pixels of a box with one colour, no antialiasing.
void fill_box(cairo_t* cr, Box box, Rgb colour);

// A box sunk into the panel: a shadowed upper and left edge, a lit lower and
// right edge, a dark floor.
void sunken_box(cairo_t* cr, Box box, Rgb floor, Rgb shadow_edge, Rgb lit_edge);

// A round well: a rim of rim_width pixels, shading from dark at the upper left
// to light at the lower right, around a dark floor.
void round_recess(cairo_t* cr, Circle outline, double rim_width, Rgb rim_dark, Rgb rim_light, Rgb floor);

// A knurled knob with a smooth face and, optionally, a pointer bar from the
// centre outwards at pointer_deg degrees clockwise from straight up.
struct PointerKnob {
  double cx, cy;
  double radius;       // outside of the knurled skirt
  double face_radius;  // the smooth top
  double pointer_from, pointer_to, pointer_width;  // along the pointer, from the centre
  int ridges;          // knurls around the skirt
};
void pointer_knob(cairo_t* cr, const PointerKnob& knob, std::optional<double> pointer_deg);

// A bevelled knob with a straight slot across its face, slot_deg degrees
// clockwise from upright. A slot looks the same half a turn on, and the
// drawing honours that exactly: slot_deg and slot_deg + 180 paint alike.
struct SlottedKnob {
  double cx, cy;
  double radius;       // outside of the bevel
  double face_radius;  // the flat face the slot is cut into
  double slot_width;
};
void slotted_knob(cairo_t* cr, const SlottedKnob& knob, double slot_deg);

// Knob frames, one bitmap per knob position: a width x height picture of the
// knob on a body-grey ground, pure black (see-through for the host) wherever
// a pixel's centre lies outside the knob's outer radius.
IndexedImage pointer_knob_frame(int width, int height, Rgb body, const PointerKnob& knob,
                                std::optional<double> pointer_deg);
IndexedImage slotted_knob_frame(int width, int height, Rgb body, const SlottedKnob& knob, double slot_deg);

// A digit window painted into the panel: a window-grey floor with a lit edge
// along its right and bottom, one pixel wide. The host letters the digit over it.
void lit_window(cairo_t* cr, Box window);

}  // namespace art
