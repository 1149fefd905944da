// The transponder gauge as the host sees it: a 490 by 130 strip with four
// digit windows, a knob under each, and a mouse area on each knob half.
#include "record_makers.h"
#include "transponder.h"

GAUGE_DATA AttributeBlock attributes = STANDARD_ATTRIBUTES;

// ---- Element tree: background > windows > knobs, defined parents first.

extern StaticImageElement background;
extern IconElement digit1_knob, digit2_knob, digit3_knob, digit4_knob;

GAUGE_DATA ElementListOf<1> root_elements = element_list(background);
GAUGE_DATA ElementListOf<4> background_elements =
    element_list(digit1_window, digit2_window, digit3_window, digit4_window);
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

constexpr WindowRow WINDOWS = {
    .gauge = &gauge_header,
    .attributes = &attributes,
    .y = 36,
    .width = 25,
    .height = 35,
    .token = TOKEN_TRANSPONDER_CODE,
};
GAUGE_DATA StringElement digit1_window = WINDOWS.at(161, digit1_text, digit1_window_elements);
GAUGE_DATA StringElement digit2_window = WINDOWS.at(248, digit2_text, digit2_window_elements);
GAUGE_DATA StringElement digit3_window = WINDOWS.at(334, digit3_text, digit3_window_elements);
GAUGE_DATA StringElement digit4_window = WINDOWS.at(418, digit4_text, digit4_window_elements);

constexpr KnobRow KNOBS = {
    .gauge = &gauge_header,
    .attributes = &attributes,
    .y = 91,
    .token = TOKEN_TRANSPONDER_CODE,
};
GAUGE_DATA IconElement digit1_knob = KNOBS.at(156, digit1_frame);
GAUGE_DATA IconElement digit2_knob = KNOBS.at(244, digit2_frame);
GAUGE_DATA IconElement digit3_knob = KNOBS.at(330, digit3_frame);
GAUGE_DATA IconElement digit4_knob = KNOBS.at(413, digit4_frame);

// ---- Mouse areas: the left half of each knob turns its digit down, the
// right half up. Boxes are x, y, width, height.

constexpr uint32_t HOST_CODE_TRANSPONDER_PARENT = 0xA12A;
constexpr int32_t HALF_Y = 80, HALF_WIDTH = 41, HALF_HEIGHT = 46;

GAUGE_DATA MouseAreaList<8> mouse_areas = mouse_area_list(
    parent_area(HOST_CODE_TRANSPONDER_PARENT),
    knob_half({131, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_LEFT, digit1_down),
    knob_half({173, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_RIGHT, digit1_up),
    knob_half({219, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_LEFT, digit2_down),
    knob_half({260, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_RIGHT, digit2_up),
    knob_half({306, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_LEFT, digit3_down),
    knob_half({347, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_RIGHT, digit3_up),
    knob_half({390, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_LEFT, digit4_down),
    knob_half({430, HALF_Y, HALF_WIDTH, HALF_HEIGHT}, STYLE_KNOB_RIGHT, digit4_up));

// ---- Linkage.

GAUGE_DATA GaugeHeader gauge_header = gauge_header_named("Zarn.transponder", root_elements);

GAUGE_DATA struct Linkage Linkage = linkage_to(&gauge_header);

// The transponder's gauge routines only forward: no steps of its own.
GAUGE_DATA const Panel panel = {
    .header = &gauge_header,
    .root = &background,
    .mouse_areas = mouse_areas,
    .before_install = nullptr,
    .before_update = nullptr,
};
