// The frequency panel of the guide: an ADF frequency from 190 to 1750 kHz in
// four windows, with a knob under the hundreds, the tens and the units. A
// knob steps the whole frequency by 100, 10 or 1, carrying into the next
// window, and stops at either end of the range.
#pragma once

#include "panel_controls.h"

// Example ids: a real gauge declares the ids of the variable and event it means.
DECLARE_VARIABLE(TOKEN_ADF_FREQUENCY, 0x7A01, PACKED, "the ADF frequency in kHz, 190 to 1750, as the number itself");
DECLARE_EVENT(EVENT_ADF_SET, 0x1FA10, TOKEN_ADF_FREQUENCY, "sets the ADF frequency; sent at each knob click");

// Boxes are x, y, width, height in background pixels; a row of windows is
// its first window's box, the count and the step to the next.
inline constexpr kit::ControlLayout<1> ADF = {
    .name = "Zarn.adf",
    .background = {.width = 200, .height = 96},
    .controls = {
        kit::digits({
            .variable = TOKEN_ADF_FREQUENCY,
            .event = EVENT_ADF_SET,
            .windows = {.first = {30, 14, 20, 24}, .count = 4, .pitch = 40},
            .value = {.lowest = 190, .highest = 1750, .ends = kit::Ends::STOP},
            .knobs = {
                {.window = 1, .box = {65, 52, 30, 30}},
                {.window = 2, .box = {105, 52, 30, 30}},
                {.window = 3, .box = {145, 52, 30, 30}},
            },
        }),
    },
};
