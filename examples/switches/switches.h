// The switch panel of the guide: a fuel pump switch whose state reads "ON"
// or "OFF" over three windows, a toggle under the word that flips it, and two
// lamps on two variables of their own.
#pragma once

#include "panel_controls.h"

// Example ids: a real gauge declares the ids of the variables and event it means.
DECLARE_VARIABLE(TOKEN_PUMP_SWITCH, 0x7B01, PACKED, "the fuel pump switch: 0 off, 1 on");
DECLARE_VARIABLE(TOKEN_PUMP_RUNNING, 0x7B02, NUMBER, "not zero while the fuel pump runs (the green lamp)");
DECLARE_VARIABLE(TOKEN_FUEL_PRESSURE_LOW, 0x7B03, NUMBER, "not zero while the fuel pressure is low (the white lamp)");
DECLARE_EVENT(EVENT_PUMP_SET, 0x1FB01, TOKEN_PUMP_SWITCH, "sets the fuel pump switch; sent at each click on the toggle");

// Boxes are x, y, width, height in background pixels.
inline constexpr kit::ControlLayout<4> SWITCHES = {
    .name = "Zarn.switches",
    .background = {.width = 200, .height = 90},
    .controls = {
        kit::text({
            .variable = TOKEN_PUMP_SWITCH,
            .windows = {.first = {20, 14, 18, 22}, .count = 3, .pitch = 18},
            .texts = {.of = {"OFF", "ON"}},
        }),
        kit::toggle({.box = {20, 44, 54, 32}, .variable = TOKEN_PUMP_SWITCH, .event = EVENT_PUMP_SET}),
        kit::lamp({.box = {110, 30, 24, 24}, .variable = TOKEN_PUMP_RUNNING}),
        kit::lamp({.box = {150, 30, 24, 24}, .variable = TOKEN_FUEL_PRESSURE_LOW}),
    },
};
