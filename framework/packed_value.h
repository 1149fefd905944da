// Packed digit values: four digits in the low 16 bits of an unsigned 32-bit
// value, one per 4-bit group, digit 1 (the leftmost) in bits 12-15. Written
// in hexadecimal the value shows its digits. And how a knob click turns one
// digit, for packed values and for every readout whose knobs step each digit
// alone. Plain data and arithmetic only: the art generator, a native program,
// includes this header too (through panel_controls.h).
#pragma once

#include <stdint.h>

// The four digits of a packed value: digit 1 in bits 12-15.
enum Digit : uint8_t { DIGIT_1, DIGIT_2, DIGIT_3, DIGIT_4 };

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

// Which way a knob click turns: the right half up, the left half down.
enum class Turn : uint8_t { UP, DOWN };

// One knob click on one digit of a packed value: the digit steps within
// 0..largest and wraps round; no carry or borrow reaches its neighbours, and
// the value is stored as a handler stores it (bits 16-31 cleared). The step
// is taken on a signed 8-bit digit, so a digit above `largest` (a host digit
// of 10 to 15) turns up to 0 and down by one. This is the one rule for a
// knob that steps its digit alone, whatever the readout's encoding.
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
