// The pieces every digit-knob panel shares: a host variable of packed digits
// that the panel shows one digit per window and edits with a knob under each
// window. The host owns the value; a click edits the module's copy and sends
// the whole value back in one event, and the windows show whatever the host
// holds on the next refresh.
#pragma once

#include "host_services.h"
#include "packed_digits.h"

// What a mouse handler answers: the click was dealt with.
inline constexpr int32_t HANDLED = 1;

// One packed host variable and the knobs that edit it.
struct DigitKnobs {
  uint32_t* copy;  // the module's copy of the host's value: 0 at load
  uint32_t event;  // sent with the new value on every click
  int8_t largest;  // LARGEST_OCTAL_DIGIT or LARGEST_DECIMAL_DIGIT

  // Stores the new value, sends it to the host, answers the click.
  int32_t send(uint32_t value) const {
    *copy = value;
    send_event(event, *copy);
    return HANDLED;
  }

  // The body of a knob half's handler: one digit one step, then send.
  int32_t turn(Digit digit, Turn direction) const {
    return send(turn_digit(*copy, digit, largest, direction));
  }

  // The copy catches up with the host's value, all 32 bits of it. The host
  // refreshes the leftmost window first, so its text callback calls this once
  // per refresh, before any click can use the copy.
  void catch_up(double value) const { *copy = low_word_of(value); }
};
