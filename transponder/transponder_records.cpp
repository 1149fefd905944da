// The transponder gauge as the host sees it: a 490 by 130 strip with four
// digit windows, a knob under each, and a mouse area on each knob half.
#include "record_makers.h"
#include "transponder.h"

GAUGE_DATA AttributeBlock attributes = STANDARD_ATTRIBUTES;

// ---- Element tree: background > windows > knobs.

GAUGE_DATA ElementList root_elements[2] = {&background.header, nullptr};
GAUGE_DATA ElementList background_elements[5] = {
    &digit1_window.header, &digit2_window.header, &digit3_window.header, &digit4_window.header,
    nullptr};
GAUGE_DATA ElementList digit1_window_elements[2] = {&digit1_knob.header, nullptr};
GAUGE_DATA ElementList digit2_window_elements[2] = {&digit2_knob.header, nullptr};
GAUGE_DATA ElementList digit3_window_elements[2] = {&digit3_knob.header, nullptr};
GAUGE_DATA ElementList digit4_window_elements[2] = {&digit4_knob.header, nullptr};

GAUGE_DATA StaticImageElement background = static_image({
    .gauge = &gauge_header,
    .bitmap_id = BITMAP_BACKGROUND,
    .position = {.x = 0, .y = 0},
    .draw_flags = DRAW_BACKGROUND,
    .next_elements = background_elements,
});

constexpr int32_t WINDOW_Y = 36;
constexpr int32_t WINDOW_WIDTH = 25;
constexpr int32_t WINDOW_HEIGHT = 35;

GAUGE_DATA StringElement digit1_window = text_window({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 161, .y = WINDOW_Y},
    .width = WINDOW_WIDTH,
    .height = WINDOW_HEIGHT,
    .token = TOKEN_TRANSPONDER_CODE,
    .text = digit1_text,
    .next_elements = digit1_window_elements,
});
GAUGE_DATA StringElement digit2_window = text_window({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 248, .y = WINDOW_Y},
    .width = WINDOW_WIDTH,
    .height = WINDOW_HEIGHT,
    .token = TOKEN_TRANSPONDER_CODE,
    .text = digit2_text,
    .next_elements = digit2_window_elements,
});
GAUGE_DATA StringElement digit3_window = text_window({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 334, .y = WINDOW_Y},
    .width = WINDOW_WIDTH,
    .height = WINDOW_HEIGHT,
    .token = TOKEN_TRANSPONDER_CODE,
    .text = digit3_text,
    .next_elements = digit3_window_elements,
});
GAUGE_DATA StringElement digit4_window = text_window({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 418, .y = WINDOW_Y},
    .width = WINDOW_WIDTH,
    .height = WINDOW_HEIGHT,
    .token = TOKEN_TRANSPONDER_CODE,
    .text = digit4_text,
    .next_elements = digit4_window_elements,
});

constexpr int32_t KNOB_Y = 91;

GAUGE_DATA IconElement digit1_knob = knob_icon({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 156, .y = KNOB_Y},
    .token = TOKEN_TRANSPONDER_CODE,
    .frame = digit1_frame,
});
GAUGE_DATA IconElement digit2_knob = knob_icon({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 244, .y = KNOB_Y},
    .token = TOKEN_TRANSPONDER_CODE,
    .frame = digit2_frame,
});
GAUGE_DATA IconElement digit3_knob = knob_icon({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 330, .y = KNOB_Y},
    .token = TOKEN_TRANSPONDER_CODE,
    .frame = digit3_frame,
});
GAUGE_DATA IconElement digit4_knob = knob_icon({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 413, .y = KNOB_Y},
    .token = TOKEN_TRANSPONDER_CODE,
    .frame = digit4_frame,
});

// ---- Mouse areas: the left half of each knob turns its digit down, the
// right half up. Boxes are x, y, width, height.

constexpr uint32_t HOST_CODE_TRANSPONDER_PARENT = 0xA12A;

GAUGE_DATA MouseArea mouse_areas[11] = {
    {.kind = AREA_PARENT, .box = {0, 0, 0, 0}, .style_code = STYLE_NONE, .host_code = HOST_CODE_TRANSPONDER_PARENT, .trigger_mask = 0, .event_id = NO_EVENT, .handler = nullptr, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {131, 80, 41, 46}, .style_code = STYLE_KNOB_LEFT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit1_down, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {173, 80, 41, 46}, .style_code = STYLE_KNOB_RIGHT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit1_up, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {219, 80, 41, 46}, .style_code = STYLE_KNOB_LEFT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit2_down, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {260, 80, 41, 46}, .style_code = STYLE_KNOB_RIGHT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit2_up, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {306, 80, 41, 46}, .style_code = STYLE_KNOB_LEFT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit3_down, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {347, 80, 41, 46}, .style_code = STYLE_KNOB_RIGHT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit3_up, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {390, 80, 41, 46}, .style_code = STYLE_KNOB_LEFT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit4_down, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {430, 80, 41, 46}, .style_code = STYLE_KNOB_RIGHT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit4_up, .handler_data = 0},
    END_AREA,
    TRAILING_AREA,
};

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
