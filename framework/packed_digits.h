// The module's routines for packed digit values (packed_value.h): reading
// the value the host hands over, lettering one digit into a window, and the
// callbacks every gauge of packed digits names (a window's value, a knob's
// frame). One copy is built into each module.
#pragma once

#include "packed_value.h"
#include "records.h"

// The host hands the packed value to the text callbacks as a double; this
// recovers it: truncation toward zero into 64 bits, then the low 32 bits.
uint32_t low_word_of(double value);

// Writes the character of one digit into a window's host buffer, as read now.
// Digits 10 to 15 have no character in the digit table and show as "-". A
// window without a buffer gets nothing.
void write_digit_text(StringElement& window, uint32_t value, Digit digit);

// Writes a text that does not depend on the value, `text` serving as its own
// format. A window without a buffer gets nothing.
void write_fixed_text(StringElement& window, const char* text);

// Callbacks every panel's elements name.
GAUGE_ROUTINE double variable_value(SourceVariable* source);
GAUGE_ROUTINE double digit1_frame(SourceVariable* source);
GAUGE_ROUTINE double digit2_frame(SourceVariable* source);
GAUGE_ROUTINE double digit3_frame(SourceVariable* source);
GAUGE_ROUTINE double digit4_frame(SourceVariable* source);
