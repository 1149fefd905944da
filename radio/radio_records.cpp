// The radio gauge as the host sees it: a 300 by 300 panel with five text
// windows, a knob under each of the last four, a lamp, and mouse areas on the
// knob halves and the lamp.
#include "record_makers.h"
#include "radio.h"

GAUGE_DATA AttributeBlock attributes = STANDARD_ATTRIBUTES;

// ---- Element tree: background > windows (> knobs), lamp; defined parents first.

extern StaticImageElement background;
extern IconElement digit1_knob, digit2_knob, digit3_knob, digit4_knob;

GAUGE_DATA ElementListOf<1> root_elements = element_list(background);
GAUGE_DATA ElementListOf<6> background_elements =
    element_list(prefix_window, digit1_window, digit2_window, digit3_window, digit4_window, lamp);
GAUGE_DATA ElementListOf<1> digit1_window_elements = element_list(digit1_knob);
GAUGE_DATA ElementListOf<1> digit2_window_elements = element_list(digit2_knob);
GAUGE_DATA ElementListOf<1> digit3_window_elements = element_list(digit3_knob);
GAUGE_DATA ElementListOf<1> digit4_window_elements = element_list(digit4_knob);

GAUGE_DATA StaticImageElement background = static_image({
    .gauge = &gauge_header,
    .bitmap_id = BITMAP_BACKGROUND,
    .position = {.x = 0, .y = 0},
    .draw_flags = DRAW_BACKGROUND,
    .next_elements = background_elements,
});

// Shown until the first gauge_update; settle_lamp owns its HIDDEN bit after that.
GAUGE_DATA StaticImageElement lamp = static_image({
    .gauge = &gauge_header,
    .bitmap_id = BITMAP_LAMP,
    .position = {.x = 87, .y = 252},
    .draw_flags = DRAW_TEXT,
    .next_elements = nullptr,
});

GAUGE_DATA SourceVariable lamp_source = source_bound_to(TOKEN_LAMP);

constexpr WindowRow WINDOWS = {
    .gauge = &gauge_header,
    .attributes = &attributes,
    .y = 118,
    .width = 18,
    .height = 22,
    .token = TOKEN_RADIO_FREQUENCY,
};
GAUGE_DATA StringElement prefix_window = WINDOWS.at(37, prefix_text, nullptr);
GAUGE_DATA StringElement digit1_window = WINDOWS.at(87, digit1_text, digit1_window_elements);
GAUGE_DATA StringElement digit2_window = WINDOWS.at(136, digit2_text, digit2_window_elements);
GAUGE_DATA StringElement digit3_window = WINDOWS.at(185, digit3_text, digit3_window_elements);
GAUGE_DATA StringElement digit4_window = WINDOWS.at(235, digit4_text, digit4_window_elements);

constexpr KnobRow KNOBS = {
    .gauge = &gauge_header,
    .attributes = &attributes,
    .y = 136,
    .token = TOKEN_RADIO_FREQUENCY,
};
GAUGE_DATA IconElement digit1_knob = KNOBS.at(82, digit1_frame);
GAUGE_DATA IconElement digit2_knob = KNOBS.at(131, digit2_frame);
GAUGE_DATA IconElement digit3_knob = KNOBS.at(180, digit3_frame);
GAUGE_DATA IconElement digit4_knob = KNOBS.at(230, digit4_frame);

// ---- Mouse areas: the left half of each knob turns its digit down and the
// right half up (the fourth knob's halves both switch its digit); a click on
// the lamp makes the host send EVENT_LAMP_AREA itself. Boxes are x, y, width,
// height.

constexpr uint32_t HOST_CODE_RADIO_PARENT = 0xA700;  // the same code as its children
constexpr int32_t HALF_Y = 141, HALF_WIDTH = 24, HALF_HEIGHT = 36;

GAUGE_DATA MouseAreaList<9> mouse_areas = mouse_area_list(
    parent_area(HOST_CODE_RADIO_PARENT),
    knob_half({71, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_LEFT, digit1_down),
    knob_half({97, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_RIGHT, digit1_up),
    knob_half({121, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_LEFT, digit2_down),
    knob_half({146, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_RIGHT, digit2_up),
    knob_half({169, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_LEFT, digit3_down),
    knob_half({195, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_RIGHT, digit3_up),
    knob_half({219, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_LEFT, digit4_toggle_left),
    knob_half({245, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_RIGHT, digit4_toggle_right),
    event_area({87, 252, 28, 34}, STYLE_LAMP, EVENT_LAMP_AREA));

// ---- Linkage.

GAUGE_DATA GaugeHeader gauge_header = gauge_header_named("Zarn.radio", root_elements);

GAUGE_DATA struct Linkage Linkage = linkage_to(&gauge_header);

// The radio binds its lamp variable before installing, and settles the lamp
// before each update.
GAUGE_DATA const Panel panel = {
    .header = &gauge_header,
    .root = &background,
    .mouse_areas = mouse_areas,
    .before_install = bind_lamp_source,
    .before_update = settle_lamp,
};
