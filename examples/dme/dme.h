// The DME panel of the guide: the distance to the station, a double, in
// nautical miles to a tenth; which receiver it follows, "NAV1" or "NAV2",
// with a toggle that switches it; and two lamps. Every part is a control.
#pragma once

#include "panel_controls.h"

// Example ids: a real gauge declares the ids of the variables and event it means.
DECLARE_VARIABLE(TOKEN_DME_DISTANCE, 0x7D01, NUMBER, "the distance to the station in nautical miles; NaN without one");
DECLARE_VARIABLE(TOKEN_DME_SOURCE, 0x7D02, PACKED, "the receiver the DME follows: 0 NAV1, 1 NAV2");
DECLARE_VARIABLE(TOKEN_DME_SIGNAL, 0x7D03, NUMBER, "not zero while a station is received (the green lamp)");
DECLARE_VARIABLE(TOKEN_DME_HOLD, 0x7D04, NUMBER, "not zero while the DME holds its station (the white lamp)");
DECLARE_EVENT(EVENT_DME_SOURCE_SET, 0x1FD01, TOKEN_DME_SOURCE, "sets the receiver; sent at each click on the toggle");

// Boxes are x, y, width, height in background pixels. The art paints the
// distance's point between its third and fourth windows.
inline constexpr kit::ControlLayout<5> DME = {
    .name = "Zarn.dme",
    .background = {.width = 220, .height = 80},
    .controls = {
        // 0.0 to 199.9 NM; "---" without a station or past the range.
        kit::digits({
            .variable = TOKEN_DME_DISTANCE,
            .windows = {.first = {16, 12, 18, 24}, .count = 4, .pitch = 22},
            .value = {.highest = 1999, .leading = kit::Leading::BLANKS, .decimals = 1, .out_of_range = "---"},
        }),
        kit::text({
            .variable = TOKEN_DME_SOURCE,
            .windows = {.first = {126, 12, 14, 20}, .count = 4, .pitch = 16},
            .texts = {.of = {"NAV1", "NAV2"}},
        }),
        kit::toggle({.box = {126, 40, 62, 26}, .variable = TOKEN_DME_SOURCE, .event = EVENT_DME_SOURCE_SET}),
        kit::lamp({.box = {20, 50, 16, 16}, .variable = TOKEN_DME_SIGNAL}),
        kit::lamp({.box = {50, 50, 16, 16}, .variable = TOKEN_DME_HOLD}),
    },
};
