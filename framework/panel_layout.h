// What a gauge states about its panel, once: its name, the background's size,
// each window's text box, the knob under it and the halves of that knob a
// click turns, the lamp, and the host variable and event the knobs edit.
// Everything else follows from this one statement: the module's element
// records and mouse areas (digit_gauge.h), the art's placement and previews
// (the art library's layout_art.h), and what `gaugehost info` lists. Plain
// data only, for both sides: the art generator, a native program, includes
// this header too.
//
// The statement is checked when the module is built (check_layout below): an
// element or mouse area outside the background, knobs of different sizes or
// a knob under a window of fixed text stop the build with a message that
// names the part and its box.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "declared_ids.h"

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

// The four digits of a packed value (packed_digits.h): digit 1 in bits 12-15.
enum Digit : uint8_t { DIGIT_1, DIGIT_2, DIGIT_3, DIGIT_4 };

// How far a knob turns a digit before it wraps round to 0.
inline constexpr int8_t LARGEST_OCTAL_DIGIT = 7;
inline constexpr int8_t LARGEST_DECIMAL_DIGIT = 9;

// The host code every child mouse area carries; a new gauge's parent area
// carries it too (the transponder's parent carries its own, 0xA12A).
inline constexpr uint32_t HOST_CODE_CHILD = 0xA700;

// A gauge's name, the module's file name less ".gau", held as characters so
// that the build can show it in a message when it is not the file's name.
struct GaugeName {
  static constexpr size_t CAPACITY = 64;
  char text[CAPACITY];

  template <size_t N>
  consteval GaugeName(const char (&name)[N]) : text{} {
    static_assert(N <= CAPACITY, "a gauge name has at most 63 characters");
    for (size_t i = 0; i < N; ++i) text[i] = name[i];
  }
};

// Where a click on a knob turns its digit: `down` (the left half) turns it
// down, `up` (the right half) up.
struct KnobHalves {
  Box down;
  Box up;
};

// A knob's two halves, from its size: the left half takes the columns left
// of the middle, the right half the rest.
constexpr KnobHalves halves_of(Box knob) {
  const int32_t left = knob.width / 2;
  return {
      .down = {.x = knob.x, .y = knob.y, .width = left, .height = knob.height},
      .up = {.x = knob.x + left, .y = knob.y, .width = knob.width - left, .height = knob.height},
  };
}

inline constexpr Box NO_KNOB = {.x = 0, .y = 0, .width = 0, .height = 0};

// One text window: the character of one packed digit, or a fixed text, and
// the knob below it that turns that digit (none when `knob` is empty).
struct Window {
  Box box;                              // the text box, where the host letters the character
  Digit digit = DIGIT_1;                // the packed digit shown, when `text` is null
  const char* text = nullptr;           // a fixed text shown whatever the value
  Box knob = NO_KNOB;                   // where the knob's frames are drawn: its position and size
  KnobHalves halves = halves_of(knob);  // where a click turns it: the knob's halves unless stated
};

// A lamp: a bitmap (BITMAP_LAMP) shown while a host variable, read as a
// double, is not zero. A click on it makes the host send `event` itself.
struct Lamp {
  Box box;               // where its bitmap is drawn, and its size; also its mouse area
  VariableNumber token;  // the variable; 0 for no lamp
  EventNumber event;     // the host sends it on a click on the lamp; 0 for no mouse area
};
inline constexpr Lamp NO_LAMP = {.box = {.x = 0, .y = 0, .width = 0, .height = 0}, .token = 0, .event = 0};

// A gauge of WINDOWS text windows showing one packed host variable, left to
// right, knobs under some of them, and an optional lamp.
template <size_t WINDOWS>
struct GaugeLayout {
  GaugeName name;                   // the module's file name less ".gau"
  Size background;                  // the background bitmap; everything lies inside it
  VariableNumber token;             // the packed host variable the windows and knobs show
  EventNumber event;                // a knob click sends it with the whole new value
  int8_t largest_digit;             // a knob turns its digit within 0 to this, wrapping round
  Window windows[WINDOWS];          // in drawing order; the first one's text callback keeps the module's copy
  Lamp lamp = NO_LAMP;              // drawn after the windows
  uint32_t parent_host_code = HOST_CODE_CHILD;  // the parent mouse area's code
};

constexpr bool has_knob(const Window& window) { return window.knob.width > 0 && window.knob.height > 0; }

template <size_t N>
constexpr size_t knob_count(const GaugeLayout<N>& layout) {
  size_t count = 0;
  for (const Window& window : layout.windows) count += has_knob(window) ? 1 : 0;
  return count;
}

// The size of every knob frame: the knobs share one set of frames.
template <size_t N>
constexpr Size knob_size(const GaugeLayout<N>& layout) {
  for (const Window& window : layout.windows)
    if (has_knob(window)) return {.width = window.knob.width, .height = window.knob.height};
  return {.width = 0, .height = 0};
}

constexpr bool has_lamp(const Lamp& lamp) { return lamp.token != 0; }

// ---- Checks, made where the module is built (digit_gauge.h runs them).

constexpr bool inside(Box box, Size background) {
  return box.x >= 0 && box.y >= 0 && box.width > 0 && box.height > 0 && box.x + box.width <= background.width &&
         box.y + box.height <= background.height;
}

// A label for the messages below, as a template argument.
struct PartName {
  char text[32];
  template <size_t N>
  consteval PartName(const char (&name)[N]) : text{} {
    for (size_t i = 0; i < N; ++i) text[i] = name[i];
  }
};

// A failed check shows the part, its window's number (1 is the first; 0 for
// the lamp), its box and the background in the compiler's message.
template <PartName PART, size_t WINDOW, Box BOX, Size BACKGROUND>
consteval bool lies_inside_the_background() {
  static_assert(inside(BOX, BACKGROUND), "an element or mouse area lies outside the background");
  return true;
}

template <size_t WINDOW, Size FIRST, Size OTHER>
consteval bool knob_has_the_first_knobs_size() {
  static_assert(FIRST.width == OTHER.width && FIRST.height == OTHER.height,
                "every knob shows the same frames, so every knob has the first knob's size");
  return true;
}

template <size_t WINDOW, bool SHOWS_A_DIGIT>
consteval bool knob_window_shows_a_digit() {
  static_assert(SHOWS_A_DIGIT, "a window with a knob shows the knob's digit, not a fixed text");
  return true;
}

template <const auto& LAYOUT, size_t I>
consteval bool window_is_sound() {
  constexpr Window window = LAYOUT.windows[I];
  lies_inside_the_background<"window", I + 1, window.box, LAYOUT.background>();
  if constexpr (has_knob(window)) {
    knob_window_shows_a_digit<I + 1, window.text == nullptr>();
    lies_inside_the_background<"knob", I + 1, window.knob, LAYOUT.background>();
    lies_inside_the_background<"left (down) half of the knob", I + 1, window.halves.down, LAYOUT.background>();
    lies_inside_the_background<"right (up) half of the knob", I + 1, window.halves.up, LAYOUT.background>();
    knob_has_the_first_knobs_size<I + 1, knob_size(LAYOUT), Size{window.knob.width, window.knob.height}>();
  }
  return true;
}

template <const auto& LAYOUT>
inline constexpr size_t WINDOW_COUNT = sizeof(LAYOUT.windows) / sizeof(Window);

template <const auto& LAYOUT, size_t I = 0>
consteval bool windows_are_sound() {
  if constexpr (I < WINDOW_COUNT<LAYOUT>) {
    window_is_sound<LAYOUT, I>();
    return windows_are_sound<LAYOUT, I + 1>();
  }
  return true;
}

// Either every variable and event the layout names is declared, and the
// build writes the gauge's declaration from them, or none is, and a
// hand-written NAME.gau.json declares them: a number left bare among declared
// ones would be missing from the written declaration.
template <size_t N>
constexpr bool declared_all_or_none(const GaugeLayout<N>& layout) {
  int declared = 0, bare = 0;
  auto count = [&](const void* declaration, uint32_t number) {
    if (declaration != nullptr) {
      ++declared;
    } else if (number != 0) {
      ++bare;
    }
  };
  count(layout.token.declared, layout.token);
  count(layout.event.declared, layout.event);
  count(layout.lamp.token.declared, layout.lamp.token);
  count(layout.lamp.event.declared, layout.lamp.event);
  return declared == 0 || bare == 0;
}

// Checks a layout; a mistake stops the build in one of the checks above.
template <const auto& LAYOUT>
consteval bool check_layout() {
  static_assert(LAYOUT.largest_digit > 0 && LAYOUT.largest_digit <= 9,
                "a knob turns its digit within 0 to at most 9: a knob has ten frames");
  static_assert(declared_all_or_none(LAYOUT),
                "declare every variable and event the layout names (DECLARE_VARIABLE, DECLARE_EVENT), or none");
  static_assert(LAYOUT.token.declared == nullptr || LAYOUT.token.declared->type == VariableType::PACKED,
                "the windows show packed digits: the layout's token is a PACKED variable");
  windows_are_sound<LAYOUT>();
  if constexpr (has_lamp(LAYOUT.lamp)) lies_inside_the_background<"lamp", 0, LAYOUT.lamp.box, LAYOUT.background>();
  return true;
}
