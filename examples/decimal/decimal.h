// The example gauge of docs/writing-a-gauge.md, stated once: a three-digit
// decimal value (000 to 999) in three windows with a knob under each. The
// module (decimal.cpp) and the art (art.cpp) both follow from this layout.
#pragma once

#include "panel_layout.h"

// The host variable and the event that sets it. These are example ids: a
// real gauge uses the ids of the variable and event it means.
DECLARE_VARIABLE(TOKEN_EXAMPLE_VALUE, 77, PACKED,
                 "the example's three-digit value, one decimal digit per 4 bits (0x234 reads 234)");
DECLARE_EVENT(EVENT_EXAMPLE_SET, 0x1FA01, TOKEN_EXAMPLE_VALUE, "sets the example's value; sent on every knob click");

// The value is packed one decimal digit per 4 bits, so 0x234 reads "234": the
// hundreds are packed digit 2, the tens digit 3, the units digit 4. A knob's
// left half turns its digit down, its right half up. Boxes are x, y, width,
// height in background pixels.
inline constexpr GaugeLayout<3> DECIMAL = {
    .name = "Zarn.decimal",
    .background = {.width = 180, .height = 90},
    .token = TOKEN_EXAMPLE_VALUE,
    .event = EVENT_EXAMPLE_SET,
    .largest_digit = LARGEST_DECIMAL_DIGIT,
    .windows = {
        {.box = {30, 14, 20, 24}, .digit = DIGIT_2, .knob = {25, 50, 30, 30}},
        {.box = {80, 14, 20, 24}, .digit = DIGIT_3, .knob = {75, 50, 30, 30}},
        {.box = {130, 14, 20, 24}, .digit = DIGIT_4, .knob = {125, 50, 30, 30}},
    },
};
