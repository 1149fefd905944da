/*
 * Paints recesses, knobs and windows with cairo by stacking fills from the largest inwards, so
 * each one leaves just a rim of the one beneath. Round parts share one ellipse path, filled flat
 * or with a gradient. The frame functions draw a knob on a fresh canvas, then index it with a mask
 * built from the knob's own centre and outer radius.
 */
#include "panel_parts.h"

#include <cmath>
#include <numbers>

#include "canvas.h"

namespace art {
namespace {

constexpr double kPi = std::numbers::pi;

double radians_clockwise_from_up(double deg) { return deg * kPi / 180.0; }

// The scale applies only while the path is built: cairo keeps the path across the restore, so
// gradients stay in pixel units. Neither radius may be zero, as cairo puts the context in error on
// a scale it cannot invert.
void ellipse_path(cairo_t* cr, Circle c) {
  cairo_save(cr);
  cairo_translate(cr, c.cx, c.cy);
  cairo_scale(cr, c.rx, c.ry);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
  cairo_restore(cr);
}

// A linear gradient across a circle from its upper left (from) to its lower
// right (to), the direction the light falls.
cairo_pattern_t* diagonal_shade(Circle c, Rgb from, Rgb to) {
  // For a true circle both ends of the gradient lie on the rim at 45 degrees: radius 10 gives d =
  // 7.07. The caller owns the returned pattern.
  const double d = std::max(c.rx, c.ry) * std::numbers::sqrt2 / 2;
  cairo_pattern_t* p = cairo_pattern_create_linear(c.cx - d, c.cy - d, c.cx + d, c.cy + d);
  cairo_pattern_add_color_stop_rgb(p, 0, from.r / 255.0, from.g / 255.0, from.b / 255.0);
  cairo_pattern_add_color_stop_rgb(p, 1, to.r / 255.0, to.g / 255.0, to.b / 255.0);
  return p;
}

void fill_shaded(cairo_t* cr, Circle c, Rgb from, Rgb to) {
  ellipse_path(cr, c);
  cairo_pattern_t* p = diagonal_shade(c, from, to);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  // The context holds its own reference, so this drops only ours.
  cairo_pattern_destroy(p);
}

void fill_circle(cairo_t* cr, Circle c, Rgb colour) {
  ellipse_path(cr, c);
  set_colour(cr, colour);
  cairo_fill(cr);
}

}  // namespace

void fill_box(cairo_t* cr, Box box, Rgb colour) {
  cairo_rectangle(cr, box.x0, box.y0, box.width(), box.height());
  set_colour(cr, colour);
  cairo_fill(cr);
}

// The first fill survives as the last column and row, so the top right and bottom left corner
// pixels are lit, not shadowed.
void sunken_box(cairo_t* cr, Box box, Rgb floor, Rgb shadow_edge, Rgb lit_edge) {
  fill_box(cr, box, lit_edge);
  fill_box(cr, Box{box.x0, box.y0, box.x1 - 1, box.y1 - 1}, shadow_edge);
  fill_box(cr, Box{box.x0 + 1, box.y0 + 1, box.x1 - 1, box.y1 - 1}, floor);
}

// rim_width must stay below both radii, or the floor has no ellipse to fill.
void round_recess(cairo_t* cr, Circle outline, double rim_width, Rgb rim_dark, Rgb rim_light, Rgb floor) {
  fill_shaded(cr, outline, rim_dark, rim_light);
  fill_circle(cr, Circle{outline.cx, outline.cy, outline.rx - rim_width, outline.ry - rim_width}, floor);
}

void pointer_knob(cairo_t* cr, const PointerKnob& k, std::optional<double> pointer_deg) {
  // Knob greys stay within 0x5B..0x73 so the knob reads as one grey part;
  // only the pointer stands out.
  constexpr Rgb kSkirtLit = grey(0x68), kSkirtShade = grey(0x5B);
  constexpr double kRidgeLift = 0.045;  // how much lighter a knurl's crest is
  constexpr Rgb kFaceLit = grey(0x73), kFaceShade = grey(0x65), kFaceEdge = grey(0x5B);

  const Circle skirt{k.cx, k.cy, k.radius, k.radius};
  fill_shaded(cr, skirt, kSkirtLit, kSkirtShade);
  cairo_set_source_rgba(cr, 1, 1, 1, kRidgeLift);
  // Each wedge spans half a knurl's pitch: with 20 ridges, 9 degrees out of 18. The face painted
  // later hides the inner ends.
  for (int i = 0; i < k.ridges; ++i) {
    const double a = 2 * kPi * i / k.ridges, half = kPi / k.ridges / 2;
    cairo_move_to(cr, k.cx, k.cy);
    cairo_arc(cr, k.cx, k.cy, k.radius, a - half, a + half);
    cairo_close_path(cr);
  }
  cairo_fill(cr);
  fill_circle(cr, Circle{k.cx, k.cy, k.face_radius + 1, k.face_radius + 1}, kFaceEdge);
  fill_shaded(cr, Circle{k.cx, k.cy, k.face_radius, k.face_radius}, kFaceLit, kFaceShade);

  if (!pointer_deg) return;
  const double a = radians_clockwise_from_up(*pointer_deg);
  // y grows downwards, hence the minus: 90 degrees gives (1, 0), pointing right.
  const double dx = std::sin(a), dy = -std::cos(a);
  cairo_move_to(cr, k.cx + dx * k.pointer_from, k.cy + dy * k.pointer_from);
  cairo_line_to(cr, k.cx + dx * k.pointer_to, k.cy + dy * k.pointer_to);
  cairo_set_line_width(cr, k.pointer_width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  set_colour(cr, colour::kPointer);
  cairo_stroke(cr);
}

void slotted_knob(cairo_t* cr, const SlottedKnob& k, double slot_deg) {
  constexpr Rgb kBevelLit = grey(0xB4), kBevelShade = grey(0x30);
  constexpr Rgb kFaceLit = grey(0x82), kFaceShade = grey(0x6A);
  constexpr Rgb kSlot = grey(0x22), kSlotLitWall = grey(0x9A);

  fill_shaded(cr, Circle{k.cx, k.cy, k.radius, k.radius}, kBevelLit, kBevelShade);
  fill_shaded(cr, Circle{k.cx, k.cy, k.face_radius, k.face_radius}, kFaceLit, kFaceShade);

  // Only the line of the slot matters, so fold the angle into [0, 180): the
  // same slot then paints from the very same numbers.
  const double folded = std::fmod(std::fmod(slot_deg, 180.0) + 180.0, 180.0);
  // -36 has become 144 here, and 216 has become 36.
  const double a = radians_clockwise_from_up(folded);
  cairo_save(cr);
  cairo_arc(cr, k.cx, k.cy, k.face_radius, 0, 2 * kPi);
  cairo_clip(cr);
  cairo_translate(cr, k.cx, k.cy);
  cairo_rotate(cr, a);
  // Reaches one pixel past the face, so the clip circle shapes the slot's ends.
  const double half_w = k.slot_width / 2, len = k.face_radius + 1;
  // The slot's wall that faces the light catches it: a thin lit line along
  // whichever long side lies toward the lower right.
  const double lit_side = (std::cos(a) + std::sin(a) >= 0) ? 1.0 : -1.0;
  cairo_rectangle(cr, -half_w, -len, k.slot_width, 2 * len);
  set_colour(cr, kSlot);
  cairo_fill(cr);
  // The rotated x axis points along (cos a, sin a) on screen. At 36 degrees the sum is 0.81 +
  // 0.59, so the wall on the +x side is lit; at 144 degrees it is -0.81 + 0.59, so the other one
  // is.
  cairo_rectangle(cr, lit_side > 0 ? half_w - 0.7 : -half_w, -len, 0.7, 2 * len);
  set_colour(cr, kSlotLitWall);
  cairo_fill(cr);
  cairo_restore(cr);
}

namespace {

IndexedImage knob_frame(int width, int height, Rgb body, double cx, double cy, double radius,
                        const std::function<void(cairo_t*)>& draw) {
  Canvas canvas(width, height, body);
  draw(canvas.cr());
  // Tests pixel centres: with centre 15 and radius 15.5, pixel (0, 0) is 20.5 away and turns
  // black, while (0, 15) is 14.5 away and keeps its drawn colour.
  return canvas.quantize(PaletteChoice{}, [cx, cy, radius](int x, int y) {
    return std::hypot(x + 0.5 - cx, y + 0.5 - cy) > radius;
  });
}

}  // namespace

IndexedImage pointer_knob_frame(int width, int height, Rgb body, const PointerKnob& knob,
                                std::optional<double> pointer_deg) {
  return knob_frame(width, height, body, knob.cx, knob.cy, knob.radius,
                    [&](cairo_t* cr) { pointer_knob(cr, knob, pointer_deg); });
}

IndexedImage slotted_knob_frame(int width, int height, Rgb body, const SlottedKnob& knob, double slot_deg) {
  return knob_frame(width, height, body, knob.cx, knob.cy, knob.radius,
                    [&](cairo_t* cr) { slotted_knob(cr, knob, slot_deg); });
}

void lit_window(cairo_t* cr, Box window) {
  fill_box(cr, window, colour::kWindowLitEdge);
  fill_box(cr, Box{window.x0, window.y0, window.x1 - 1, window.y1 - 1}, colour::kWindow);
}

}  // namespace art
