// One small gauge's records, written one by one with the record makers (as
// the test fixtures write theirs). They compile as they stand; each MISTAKE_*
// the build defines makes one mistake the record makers must stop at compile
// time.
#include "record_makers.h"

GAUGE_ROUTINE double window_text(double value);
GAUGE_ROUTINE int32_t knob_down(uint32_t, uint32_t);

#ifdef MISTAKE_NAME_IS_NOT_THE_FILE_NAME
#define NAME_IN_RECORD "Zarn.other"
#else
#define NAME_IN_RECORD "Zarn.small"
#endif

extern GaugeHeader gauge_header;
GAUGE_DATA AttributeBlock attributes = STANDARD_ATTRIBUTES;

GAUGE_DATA IconElement knob = knob_icon(
    {.gauge = &gauge_header, .attributes = &attributes, .position = {10, 40}, .token = 77, .frame = digit4_frame});
#ifdef MISTAKE_ELEMENT_LIST_WITHOUT_NULL
GAUGE_DATA ElementList below_window[1] = {&knob.header};
#else
GAUGE_DATA ElementListOf<1> below_window = element_list(knob);
#endif
GAUGE_DATA StringElement window = text_window({
    .gauge = &gauge_header,
    .attributes = &attributes,
    .position = {15, 10},
    .width = 20,
    .height = 24,
    .token = 77,
    .text = window_text,
    .next_elements = below_window,
});
GAUGE_DATA ElementListOf<1> below_background = element_list(window);
GAUGE_DATA StaticImageElement background = static_image({
    .gauge = &gauge_header,
    .bitmap_id = BITMAP_BACKGROUND,
    .position = {.x = 0, .y = 0},
    .draw_flags = DRAW_BACKGROUND,
    .next_elements = below_background,
});
GAUGE_DATA ElementListOf<1> root_elements = element_list(background);

#ifdef MISTAKE_AREAS_WITHOUT_END
GAUGE_DATA MouseArea mouse_areas[2] = {
    parent_area(0xA700),
    knob_half({10, 40, 15, 30}, STYLE_KNOB_LEFT, knob_down),
};
#else
GAUGE_DATA MouseAreaList<1> mouse_areas =
    mouse_area_list(parent_area(0xA700), knob_half({10, 40, 15, 30}, STYLE_KNOB_LEFT, knob_down));
#endif

GAUGE_DATA GaugeHeader gauge_header = gauge_header_named(NAME_IN_RECORD, root_elements);
GAUGE_DATA struct Linkage Linkage = linkage_to(&gauge_header);
GAUGE_DATA const Panel panel = {
    .header = &gauge_header,
    .root = &background,
    .mouse_areas = mouse_areas,
    .before_install = nullptr,
    .before_update = nullptr,
};
