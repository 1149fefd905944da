// The altitude selector of the guide: the selected altitude, 0 to 50,000 ft,
// in five windows with a knob under the thousands and one under the
// hundreds; an ALT button with its lamp that engage altitude hold; the
// aircraft's altitude, a double, beside the selection; and an alert of the
// gauge's own that lights within 1,000 ft of the selected altitude.
#pragma once

#include "panel_controls.h"

// Example ids: a real gauge declares the ids of the variables and events it means.
DECLARE_VARIABLE(TOKEN_AP_ALTITUDE, 0x7C01, PACKED, "the selected altitude in feet, 0 to 50,000, as the number itself");
DECLARE_VARIABLE(TOKEN_AP_ALT_HOLD, 0x7C02, PACKED, "altitude hold: 0 off, 1 on (the ALT lamp)");
DECLARE_VARIABLE(TOKEN_ALTITUDE, 0x7C03, NUMBER, "the aircraft's altitude in feet");
DECLARE_EVENT(EVENT_AP_ALT_SET, 0x1FC01, TOKEN_AP_ALTITUDE, "sets the selected altitude; sent at each knob click");
DECLARE_EVENT(EVENT_AP_ALT_HOLD_SET, 0x1FC02, TOKEN_AP_ALT_HOLD, "engages (1) or releases (0) altitude hold");

// Boxes are x, y, width, height in background pixels.
inline constexpr kit::ControlLayout<4> ALTITUDE = {
    .name = "Zarn.altitude",
    .background = {.width = 240, .height = 120},
    .controls = {
        // The selection: a knob under the thousands steps it by 1,000, one
        // under the hundreds by 100, carrying; it stops at 0 and 50,000.
        kit::digits({
            .variable = TOKEN_AP_ALTITUDE,
            .event = EVENT_AP_ALT_SET,
            .windows = {.first = {20, 14, 20, 24}, .count = 5, .pitch = 26},
            .value = {.lowest = 0, .highest = 50000, .leading = kit::Leading::BLANKS},
            .knobs = {{.window = 1, .box = {43, 48, 26, 26}}, {.window = 2, .box = {69, 48, 26, 26}}},
        }),
        kit::lamp({.box = {182, 16, 16, 16}, .variable = TOKEN_AP_ALT_HOLD}),
        kit::toggle({.box = {168, 44, 44, 30}, .variable = TOKEN_AP_ALT_HOLD, .event = EVENT_AP_ALT_HOLD_SET}),
        // The aircraft's altitude, -99,999 to 99,999 ft, "-" in every window past that.
        kit::digits({
            .variable = TOKEN_ALTITUDE,
            .windows = {.first = {20, 90, 14, 18}, .count = 6, .pitch = 16},
            .value = {.lowest = -99999, .leading = kit::Leading::BLANKS, .sign = true},
        }),
    },
};

// The alert, the gauge's own element (altitude.cpp), and its two frames: dark and lit.
inline constexpr Box ALTITUDE_ALERT = {.x = 132, .y = 93, .width = 24, .height = 12};
inline constexpr int32_t ALERT_DARK = BITMAP_OWN, ALERT_LIT = BITMAP_OWN + KNOB_FRAME_ID_STEP;
// A click on the aircraft's altitude selects it, to the nearest 100 ft.
inline constexpr Box ALTITUDE_SYNC = {.x = 20, .y = 88, .width = 96, .height = 22};
