// The radio gauge as the host sees it: a 300 by 300 panel with five text
// windows, a knob under each of the last four, a lamp, and mouse areas on the
// knob halves and the lamp.
#include "record_makers.h"
#include "radio.h"

GAUGE_DATA AttributeBlock attributes = STANDARD_ATTRIBUTES;

// ---- Element tree: background > windows (> knobs), lamp.

GAUGE_DATA ElementList root_elements[2] = {&background.header, nullptr};
GAUGE_DATA ElementList background_elements[7] = {
    &prefix_window.header, &digit1_window.header, &digit2_window.header, &digit3_window.header,
    &digit4_window.header, &lamp.header,          nullptr};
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

// Shown until the first gauge_update; settle_lamp owns its HIDDEN bit after that.
GAUGE_DATA StaticImageElement lamp = static_image({
    .gauge = &gauge_header,
    .bitmap_id = BITMAP_LAMP,
    .position = {.x = 87, .y = 252},
    .draw_flags = DRAW_TEXT,
    .next_elements = nullptr,
});

GAUGE_DATA SourceVariable lamp_source = source_bound_to(TOKEN_LAMP);

constexpr int32_t WINDOW_Y = 118;
constexpr int32_t WINDOW_WIDTH = 18;
constexpr int32_t WINDOW_HEIGHT = 22;

GAUGE_DATA StringElement prefix_window = text_window({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 37, .y = WINDOW_Y},
    .width = WINDOW_WIDTH,
    .height = WINDOW_HEIGHT,
    .token = TOKEN_RADIO_FREQUENCY,
    .text = prefix_text,
    .next_elements = nullptr,
});
GAUGE_DATA StringElement digit1_window = text_window({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 87, .y = WINDOW_Y},
    .width = WINDOW_WIDTH,
    .height = WINDOW_HEIGHT,
    .token = TOKEN_RADIO_FREQUENCY,
    .text = digit1_text,
    .next_elements = digit1_window_elements,
});
GAUGE_DATA StringElement digit2_window = text_window({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 136, .y = WINDOW_Y},
    .width = WINDOW_WIDTH,
    .height = WINDOW_HEIGHT,
    .token = TOKEN_RADIO_FREQUENCY,
    .text = digit2_text,
    .next_elements = digit2_window_elements,
});
GAUGE_DATA StringElement digit3_window = text_window({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 185, .y = WINDOW_Y},
    .width = WINDOW_WIDTH,
    .height = WINDOW_HEIGHT,
    .token = TOKEN_RADIO_FREQUENCY,
    .text = digit3_text,
    .next_elements = digit3_window_elements,
});
GAUGE_DATA StringElement digit4_window = text_window({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 235, .y = WINDOW_Y},
    .width = WINDOW_WIDTH,
    .height = WINDOW_HEIGHT,
    .token = TOKEN_RADIO_FREQUENCY,
    .text = digit4_text,
    .next_elements = digit4_window_elements,
});

constexpr int32_t KNOB_Y = 136;

GAUGE_DATA IconElement digit1_knob = knob_icon({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 82, .y = KNOB_Y},
    .token = TOKEN_RADIO_FREQUENCY,
    .frame = digit1_frame,
});
GAUGE_DATA IconElement digit2_knob = knob_icon({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 131, .y = KNOB_Y},
    .token = TOKEN_RADIO_FREQUENCY,
    .frame = digit2_frame,
});
GAUGE_DATA IconElement digit3_knob = knob_icon({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 180, .y = KNOB_Y},
    .token = TOKEN_RADIO_FREQUENCY,
    .frame = digit3_frame,
});
GAUGE_DATA IconElement digit4_knob = knob_icon({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {.x = 230, .y = KNOB_Y},
    .token = TOKEN_RADIO_FREQUENCY,
    .frame = digit4_frame,
});

// ---- Mouse areas: the left half of each knob turns its digit down and the
// right half up (the fourth knob's halves both switch its digit); a click on
// the lamp makes the host send EVENT_LAMP_AREA itself. Boxes are x, y, width,
// height.

constexpr uint32_t HOST_CODE_RADIO_PARENT = 0xA700;  // the same code as its children

GAUGE_DATA MouseArea mouse_areas[12] = {
    {.kind = AREA_PARENT, .box = {0, 0, 0, 0}, .style_code = STYLE_NONE, .host_code = HOST_CODE_RADIO_PARENT, .trigger_mask = 0, .event_id = NO_EVENT, .handler = nullptr, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {71, 141, 24, 36}, .style_code = STYLE_KNOB_LEFT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit1_down, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {97, 141, 24, 36}, .style_code = STYLE_KNOB_RIGHT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit1_up, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {121, 141, 24, 36}, .style_code = STYLE_KNOB_LEFT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit2_down, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {146, 141, 24, 36}, .style_code = STYLE_KNOB_RIGHT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit2_up, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {169, 141, 24, 36}, .style_code = STYLE_KNOB_LEFT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit3_down, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {195, 141, 24, 36}, .style_code = STYLE_KNOB_RIGHT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit3_up, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {219, 141, 24, 36}, .style_code = STYLE_KNOB_LEFT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit4_toggle_left, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {245, 141, 24, 36}, .style_code = STYLE_KNOB_RIGHT, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_HANDLER, .event_id = NO_EVENT, .handler = digit4_toggle_right, .handler_data = 0},
    {.kind = AREA_CHILD, .box = {87, 252, 28, 34}, .style_code = STYLE_LAMP, .host_code = HOST_CODE_CHILD, .trigger_mask = TRIGGER_EVENT, .event_id = EVENT_LAMP_AREA, .handler = nullptr, .handler_data = 0},
    END_AREA,
    TRAILING_AREA,
};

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
