// The example gauge of docs/writing-a-gauge.md: a three-digit decimal value
// (000 to 999) in three windows with a knob under each. A click on a knob's
// left half turns its digit down, on its right half up, and sends the whole
// new value to the host as an event; the windows show what the host holds.
#include "digit_knobs.h"
#include "record_makers.h"

// [ids]
// The host variable and the event that sets it. These are example ids: a
// real gauge uses the ids of the variable and event it means.
constexpr uint32_t TOKEN_EXAMPLE_VALUE = 77;
constexpr uint32_t EVENT_EXAMPLE_SET = 0x1FA01;
// [/ids]

// [routines-declared]
// The value is packed one decimal digit per 4 bits, so 0x234 reads "234": the
// hundreds are packed digit 2, the tens digit 3, the units digit 4.
constexpr Digit HUNDREDS = DIGIT_2, TENS = DIGIT_3, UNITS = DIGIT_4;

GAUGE_ROUTINE double hundreds_text(double value);
GAUGE_ROUTINE double tens_text(double value);
GAUGE_ROUTINE double units_text(double value);
GAUGE_ROUTINE int32_t hundreds_down(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t hundreds_up(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t tens_down(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t tens_up(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t units_down(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t units_up(uint32_t, uint32_t);
// [/routines-declared]

// [elements]
extern GaugeHeader gauge_header;
GAUGE_DATA AttributeBlock attributes = STANDARD_ATTRIBUTES;

// Three windows in a row, 20 x 24 pixels, and a 30 x 30 knob under each.
constexpr WindowRow WINDOWS = {
    .gauge = &gauge_header,
    .attributes = &attributes,
    .y = 14,
    .width = 20,
    .height = 24,
    .token = TOKEN_EXAMPLE_VALUE,
};
constexpr KnobRow KNOBS = {
    .gauge = &gauge_header,
    .attributes = &attributes,
    .y = 50,
    .token = TOKEN_EXAMPLE_VALUE,
};

// The framework's digitN_frame shows packed digit N as the knob's frame.
GAUGE_DATA IconElement hundreds_knob = KNOBS.at(25, digit2_frame);
GAUGE_DATA IconElement tens_knob = KNOBS.at(75, digit3_frame);
GAUGE_DATA IconElement units_knob = KNOBS.at(125, digit4_frame);

GAUGE_DATA ElementListOf<1> below_hundreds = element_list(hundreds_knob);
GAUGE_DATA ElementListOf<1> below_tens = element_list(tens_knob);
GAUGE_DATA ElementListOf<1> below_units = element_list(units_knob);

GAUGE_DATA StringElement hundreds_window = WINDOWS.at(30, hundreds_text, below_hundreds);
GAUGE_DATA StringElement tens_window = WINDOWS.at(80, tens_text, below_tens);
GAUGE_DATA StringElement units_window = WINDOWS.at(130, units_text, below_units);

GAUGE_DATA ElementListOf<3> below_background = element_list(hundreds_window, tens_window, units_window);

GAUGE_DATA StaticImageElement background = static_image({
    .gauge = &gauge_header,
    .bitmap_id = BITMAP_BACKGROUND,
    .position = {.x = 0, .y = 0},
    .draw_flags = DRAW_BACKGROUND,
    .next_elements = below_background,
});

GAUGE_DATA ElementListOf<1> root_elements = element_list(background);
// [/elements]

// [mouse-areas]
// Each knob's left half turns down, its right half up. Boxes are x, y,
// width, height, in background pixels; the first area listed wins where
// boxes overlap.
constexpr uint32_t HOST_CODE_EXAMPLE_PARENT = 0xA700;
constexpr int32_t HALF_Y = 50, HALF_WIDTH = 15, HALF_HEIGHT = 30;

GAUGE_DATA MouseAreaList<6> mouse_areas = mouse_area_list(
    parent_area(HOST_CODE_EXAMPLE_PARENT),
    knob_half({25, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_LEFT, hundreds_down),
    knob_half({40, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_RIGHT, hundreds_up),
    knob_half({75, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_LEFT, tens_down),
    knob_half({90, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_RIGHT, tens_up),
    knob_half({125, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_LEFT, units_down),
    knob_half({140, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_RIGHT, units_up));
// [/mouse-areas]

// [linkage]
// The name is the module's file name less ".gau": the build checks it.
GAUGE_DATA GaugeHeader gauge_header = gauge_header_named("Zarn.decimal", root_elements);

GAUGE_DATA struct Linkage Linkage = linkage_to(&gauge_header);

// The framework's gauge routines forward to the host; this gauge adds no
// steps of its own before install or update.
GAUGE_DATA const Panel panel = {
    .header = &gauge_header,
    .root = &background,
    .mouse_areas = mouse_areas,
    .before_install = nullptr,
    .before_update = nullptr,
};
// [/linkage]

// [routines]
// The module's copy of the host's value, and what a click does with it.
GAUGE_DATA uint32_t example_value = 0;

constexpr DigitKnobs value = {
    .copy = &example_value,
    .event = EVENT_EXAMPLE_SET,
    .largest = LARGEST_DECIMAL_DIGIT,
};

// Mouse handlers: the host's two arguments are not used.
GAUGE_ROUTINE int32_t hundreds_down(uint32_t, uint32_t) { return value.turn(HUNDREDS, Turn::DOWN); }
GAUGE_ROUTINE int32_t hundreds_up(uint32_t, uint32_t) { return value.turn(HUNDREDS, Turn::UP); }
GAUGE_ROUTINE int32_t tens_down(uint32_t, uint32_t) { return value.turn(TENS, Turn::DOWN); }
GAUGE_ROUTINE int32_t tens_up(uint32_t, uint32_t) { return value.turn(TENS, Turn::UP); }
GAUGE_ROUTINE int32_t units_down(uint32_t, uint32_t) { return value.turn(UNITS, Turn::DOWN); }
GAUGE_ROUTINE int32_t units_up(uint32_t, uint32_t) { return value.turn(UNITS, Turn::UP); }

// Text callbacks, one character each. The host refreshes the leftmost window
// first, so its callback is where the module's copy catches up.
GAUGE_ROUTINE double hundreds_text(double v) { return value.catch_up_and_show(hundreds_window, HUNDREDS, v); }
GAUGE_ROUTINE double tens_text(double v) { return show_digit(tens_window, TENS, v); }
GAUGE_ROUTINE double units_text(double v) { return show_digit(units_window, UNITS, v); }
// [/routines]
