// The radio gauge: a frequency shown as "1" and four decimal digits (packed
// 0x2345 reads 123.45), set on four knobs, and a lamp lit by a host variable.
#pragma once

#include "packed_digits.h"
#include "panel.h"

inline constexpr uint32_t TOKEN_RADIO_FREQUENCY = 24;
inline constexpr uint32_t TOKEN_LAMP = 26;
inline constexpr uint32_t EVENT_RADIO_FREQUENCY_SET = 0x100AC;
inline constexpr uint32_t EVENT_LAMP_AREA = 0x10132;  // the host sends it itself

// The module's copy of the host's frequency: 0 at load, refreshed only by prefix_text.
extern "C" uint32_t packed_frequency;

// The records the code refers to (radio_records.cpp).
extern "C" {
extern GaugeHeader gauge_header;
extern StringElement prefix_window;
extern StringElement digit1_window, digit2_window, digit3_window, digit4_window;
extern StaticImageElement lamp;
extern SourceVariable lamp_source;  // stands alone: bound and read by the gauge routines
}

// Mouse handlers: the halves of the four knobs.
GAUGE_ROUTINE int32_t digit1_up(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t digit1_down(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t digit2_up(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t digit2_down(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t digit3_up(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t digit3_down(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t digit4_toggle_left(uint32_t, uint32_t);
GAUGE_ROUTINE int32_t digit4_toggle_right(uint32_t, uint32_t);

// Text callbacks of the five windows.
GAUGE_ROUTINE double prefix_text(double value);
GAUGE_ROUTINE double digit1_text(double value);
GAUGE_ROUTINE double digit2_text(double value);
GAUGE_ROUTINE double digit3_text(double value);
GAUGE_ROUTINE double digit4_text(double value);

// The radio's own steps in front of gauge_install and gauge_update (lamp.cpp).
void bind_lamp_source();
void settle_lamp();
