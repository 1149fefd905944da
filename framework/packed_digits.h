// Packed digit values, shared by both panels: four digits in the low 16 bits
// of an unsigned 32-bit value, one per 4-bit group, digit 1 (the leftmost
// window's) in bits 12-15. Written in hexadecimal the value shows its digits.
#pragma once

#include "records.h"

// Where each digit lives, and what a handler keeps of the value when it
// stores that digit: the other three digits and nothing above bit 15.
struct DigitField {
  uint8_t shift;
  uint32_t kept_mask;
};
inline constexpr DigitField DIGIT_FIELDS[4] = {
    {.shift = 12, .kept_mask = 0x0FFF},
    {.shift = 8, .kept_mask = 0xF0FF},
    {.shift = 4, .kept_mask = 0xFF0F},
    {.shift = 0, .kept_mask = 0xFFF0},
};
inline constexpr uint32_t DIGIT_GROUP = 0xF;

constexpr uint32_t digit_of(uint32_t value, Digit digit) {
  return (value >> DIGIT_FIELDS[digit].shift) & DIGIT_GROUP;
}

// The value as a handler stores it: the digit replaced, bits 16-31 cleared.
constexpr uint32_t with_digit(uint32_t value, Digit digit, uint32_t new_digit) {
  return (value & DIGIT_FIELDS[digit].kept_mask) | (new_digit << DIGIT_FIELDS[digit].shift);
}

enum class Turn : uint8_t { UP, DOWN };

// One knob click: the digit steps within 0..largest and wraps round; no carry
// or borrow reaches its neighbours. The step is taken on a signed 8-bit digit,
// so a host digit above `largest` turns up to 0 and down by one.
constexpr uint32_t turn_digit(uint32_t value, Digit digit, int8_t largest, Turn turn) {
  int8_t d = static_cast<int8_t>(digit_of(value, digit));
  if (turn == Turn::UP) {
    d = static_cast<int8_t>(d + 1);
    if (d > largest) d = 0;
  } else {
    d = static_cast<int8_t>(d - 1);
    if (d < 0) d = largest;
  }
  return with_digit(value, digit, static_cast<uint8_t>(d));
}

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
