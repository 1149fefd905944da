// The transponder gauge: a four-digit octal squawk code, dialled on four knobs.
#pragma once

#include "packed_digits.h"
#include "panel.h"

inline constexpr uint32_t TOKEN_TRANSPONDER_CODE = 38;
inline constexpr uint32_t EVENT_TRANSPONDER_SET = 0x100B3;

// The module's copy of the host's code: 0 at load, refreshed only by digit1_text.
extern "C" uint32_t squawk_code;

// The records the code refers to (transponder_records.cpp).
extern "C" {
extern GaugeHeader gauge_header;
extern StringElement digit1_window, digit2_window, digit3_window, digit4_window;
}

// Mouse handlers: the halves of the four knobs.
GAUGE_ROUTINE int32_t digit1_up(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t digit1_down(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t digit2_up(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t digit2_down(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t digit3_up(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t digit3_down(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t digit4_up(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t digit4_down(uint32_t, uint32_t);

// Text callbacks of the four windows.
GAUGE_ROUTINE double digit1_text(double value);
GAUGE_ROUTINE double digit2_text(double value);
GAUGE_ROUTINE double digit3_text(double value);
GAUGE_ROUTINE double digit4_text(double value);
