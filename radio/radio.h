// The radio gauge, stated once: a 300 by 300 panel whose five windows show a
// frequency as a fixed "1" and four decimal digits (packed 0x2345 reads
// 123.45), knobs under the last four, and a lamp lit by a host variable. The
// module (radio.cpp) and the art (art.cpp) both follow from this layout.
#pragma once

#include "panel_controls.h"

DECLARE_VARIABLE(TOKEN_RADIO_FREQUENCY, 24, PACKED,
                 "the frequency after its leading 1: four decimal digits, one per 4-bit group (0x2345 is 123.45)");
DECLARE_VARIABLE(TOKEN_LAMP, 26, NUMBER, "the lamp: lit while the value is non-zero; 0, -0 and NaN leave it dark");
DECLARE_EVENT(EVENT_RADIO_FREQUENCY_SET, 0x100AC, TOKEN_RADIO_FREQUENCY,
              "sets the frequency to the value sent; a knob sends it with all four digits after a turn");
DECLARE_EVENT(EVENT_LAMP_AREA, 0x10132, NO_VARIABLE, "sent by the host itself, with no value, on a click on the lamp");

// The frequency is packed one decimal digit per 4 bits, digit 1 in bits
// 12-15, after a fixed "1"; a knob turns its own digit, wrapping within 0 to
// 9. A knob's left half turns its digit down, its right half up (the fourth
// knob's halves both switch its digit, radio.cpp); each pair of halves
// starts five rows below the knob's picture and reaches past its sides. Boxes
// are x, y, width, height in background pixels.
inline constexpr kit::ControlLayout<2> RADIO = {
    .name = "Zarn.radio",
    .background = {.width = 300, .height = 300},
    .controls = {
        kit::digits({
            .variable = TOKEN_RADIO_FREQUENCY,
            .event = EVENT_RADIO_FREQUENCY_SET,
            .windows = {.each = {{37, 118, 18, 22}, {87, 118, 18, 22}, {136, 118, 18, 22}, {185, 118, 18, 22},
                                 {235, 118, 18, 22}}},
            .fixed = {"1"},
            .value = {.encoding = kit::Encoding::PACKED_DIGITS, .stepping = kit::Stepping::EACH_DIGIT},
            .knobs = {
                {.window = 1, .box = {82, 136, 30, 30}, .halves = {.down = {71, 141, 24, 36}, .up = {97, 141, 24, 36}}},
                {.window = 2, .box = {131, 136, 30, 30}, .halves = {.down = {121, 141, 24, 36}, .up = {146, 141, 24, 36}}},
                {.window = 3, .box = {180, 136, 30, 30}, .halves = {.down = {169, 141, 24, 36}, .up = {195, 141, 24, 36}}},
                {.window = 4, .box = {230, 136, 30, 30}, .halves = {.down = {219, 141, 24, 36}, .up = {245, 141, 24, 36}}},
            },
        }),
        kit::lamp({.box = {87, 252, 28, 34}, .variable = TOKEN_LAMP, .event = EVENT_LAMP_AREA}),
    },
    // The routines by their own names: prefix_text (the leading window's),
    // digit1_text ... digit4_text, digit1_up, digit1_down ... digit3_down (the
    // fourth knob's handlers are radio.cpp's own, the knobs' frame callbacks
    // digit1_frame ... and the windows' variable_value the framework's).
    .routines = {.windows = {"prefix", "digit1", "digit2", "digit3", "digit4"},
                 .knobs = {"digit1", "digit2", "digit3", "digit4"}},
};
