// The radio gauge, stated once: a 300 by 300 panel whose five windows show a
// frequency as a fixed "1" and four decimal digits (packed 0x2345 reads
// 123.45), knobs under the last four, and a lamp lit by a host variable. The
// module (radio.cpp) and the art (art.cpp) both follow from this layout.
#pragma once

#include "panel_layout.h"

DECLARE_VARIABLE(TOKEN_RADIO_FREQUENCY, 24, PACKED,
                 "the frequency after its leading 1: four decimal digits, one per 4-bit group (0x2345 is 123.45)");
DECLARE_VARIABLE(TOKEN_LAMP, 26, NUMBER, "the lamp: lit while the value is non-zero; 0, -0 and NaN leave it dark");
DECLARE_EVENT(EVENT_RADIO_FREQUENCY_SET, 0x100AC, TOKEN_RADIO_FREQUENCY,
              "sets the frequency to the value sent; a knob sends it with all four digits after a turn");
DECLARE_EVENT(EVENT_LAMP_AREA, 0x10132, NO_VARIABLE, "sent by the host itself, with no value, on a click on the lamp");

// The frequency is packed one decimal digit per 4 bits, digit 1 in bits
// 12-15. A knob's left half turns its digit down, its right half up (the
// fourth knob's halves both switch its digit, radio.cpp); each pair of halves
// starts five rows below the knob's picture and reaches past its sides. Boxes
// are x, y, width, height in background pixels.
inline constexpr GaugeLayout<5> RADIO = {
    .name = "Zarn.radio",
    .background = {.width = 300, .height = 300},
    .token = TOKEN_RADIO_FREQUENCY,
    .event = EVENT_RADIO_FREQUENCY_SET,
    .largest_digit = LARGEST_DECIMAL_DIGIT,
    .windows = {
        {.box = {37, 118, 18, 22}, .text = "1"},
        {.box = {87, 118, 18, 22}, .digit = DIGIT_1, .knob = {82, 136, 30, 30},
         .halves = {.down = {71, 141, 24, 36}, .up = {97, 141, 24, 36}}},
        {.box = {136, 118, 18, 22}, .digit = DIGIT_2, .knob = {131, 136, 30, 30},
         .halves = {.down = {121, 141, 24, 36}, .up = {146, 141, 24, 36}}},
        {.box = {185, 118, 18, 22}, .digit = DIGIT_3, .knob = {180, 136, 30, 30},
         .halves = {.down = {169, 141, 24, 36}, .up = {195, 141, 24, 36}}},
        {.box = {235, 118, 18, 22}, .digit = DIGIT_4, .knob = {230, 136, 30, 30},
         .halves = {.down = {219, 141, 24, 36}, .up = {245, 141, 24, 36}}},
    },
    .lamp = {.box = {87, 252, 28, 34}, .token = TOKEN_LAMP, .event = EVENT_LAMP_AREA},
};
