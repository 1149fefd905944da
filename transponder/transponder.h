// The transponder gauge, stated once: a 490 by 130 strip whose four windows
// show the four octal digits of the squawk code, a knob under each. The
// module (transponder.cpp) and the art (art.cpp) both follow from this layout.
#pragma once

#include "panel_controls.h"

DECLARE_VARIABLE(TOKEN_TRANSPONDER_CODE, 38, PACKED,
                 "the squawk code: four octal digits, one per 4-bit group (0x1200 is 1200)");
DECLARE_EVENT(EVENT_TRANSPONDER_SET, 0x100B3, TOKEN_TRANSPONDER_CODE,
              "sets the squawk code to the value sent; a knob sends it with the whole code after a turn");

// The squawk code is packed one octal digit per 4 bits, digit 1 (the leftmost
// window's) in bits 12-15; a knob turns its own digit, wrapping within 0 to 7.
// A knob's left half turns its digit down, its right half up; the halves
// reach past the knob's picture, each pair split near the knob's centre
// (knob 1's leave column 172 between them, knob 4's share column 430). Boxes
// are x, y, width, height in background pixels.
inline constexpr kit::ControlLayout<1> TRANSPONDER = {
    .name = "Zarn.transponder",
    .background = {.width = 490, .height = 130},
    .controls = {
        kit::digits({
            .variable = TOKEN_TRANSPONDER_CODE,
            .event = EVENT_TRANSPONDER_SET,
            .windows = {.each = {{161, 36, 25, 35}, {248, 36, 25, 35}, {334, 36, 25, 35}, {418, 36, 25, 35}}},
            .value = {.encoding = kit::Encoding::PACKED_DIGITS, .stepping = kit::Stepping::EACH_DIGIT,
                      .largest_digit = {7, 7, 7, 7}},
            .knobs = {
                {.window = 0, .box = {156, 91, 32, 31}, .halves = {.down = {131, 80, 41, 46}, .up = {173, 80, 41, 46}}},
                {.window = 1, .box = {244, 91, 32, 31}, .halves = {.down = {219, 80, 41, 46}, .up = {260, 80, 41, 46}}},
                {.window = 2, .box = {330, 91, 32, 31}, .halves = {.down = {306, 80, 41, 46}, .up = {347, 80, 41, 46}}},
                {.window = 3, .box = {413, 91, 32, 31}, .halves = {.down = {390, 80, 41, 46}, .up = {430, 80, 41, 46}}},
            },
        }),
    },
    .parent_host_code = 0xA12A,  // the transponder's own, where the other gauges' parent carries HOST_CODE_CHILD
    // [routine-names]
    // The routines by their own names: digit1_text ... digit4_text, digit1_up,
    // digit1_down ... digit4_down (the knobs' frame callbacks digit1_frame ...
    // and the windows' variable_value are the framework's own).
    .routines = {.windows = {"digit1", "digit2", "digit3", "digit4"},
                 .knobs = {"digit1", "digit2", "digit3", "digit4"}},
    // [/routine-names]
};
