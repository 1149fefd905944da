// The example gauge of docs/writing-a-gauge.md, stated once: a three-digit
// decimal value (000 to 999) in three windows with a knob under each. The
// module (decimal.cpp) and the art (art.cpp) both follow from this layout.
#pragma once

#include "panel_controls.h"

// The host variable and the event that sets it. These are example ids: a
// real gauge uses the ids of the variable and event it means.
DECLARE_VARIABLE(TOKEN_EXAMPLE_VALUE, 77, PACKED,
                 "the example's three-digit value, one decimal digit per 4 bits (0x234 reads 234)");
DECLARE_EVENT(EVENT_EXAMPLE_SET, 0x1FA01, TOKEN_EXAMPLE_VALUE, "sets the example's value; sent on every knob click");

// The value is packed one decimal digit per 4 bits, so 0x234 reads "234". A
// knob turns its own digit, wrapping round within 0 to 9: its left half
// down, its right half up. Boxes are x, y, width, height in background
// pixels; the windows are a row: the first one's box, how many, and the step
// from one to the next.
inline constexpr kit::ControlLayout<1> DECIMAL = {
    .name = "Zarn.decimal",
    .background = {.width = 180, .height = 90},
    .controls = {
        kit::digits({
            .variable = TOKEN_EXAMPLE_VALUE,
            .event = EVENT_EXAMPLE_SET,
            .windows = {.first = {30, 14, 20, 24}, .count = 3, .pitch = 50},
            .value = {.encoding = kit::Encoding::PACKED_DIGITS, .stepping = kit::Stepping::EACH_DIGIT},
            .knobs = {
                {.window = 0, .box = {25, 50, 30, 30}},
                {.window = 1, .box = {75, 50, 30, 30}},
                {.window = 2, .box = {125, 50, 30, 30}},
            },
        }),
    },
};
