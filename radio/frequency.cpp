// Editing and showing the frequency. The host owns it (variable 24); the
// handlers edit the module's copy and send the whole value back as
// EVENT_RADIO_FREQUENCY_SET, and the windows show whatever the host holds.
#include "digit_knobs.h"
#include "radio.h"

GAUGE_DATA uint32_t packed_frequency = 0;

namespace {

constexpr DigitKnobs frequency = {
    .copy = &packed_frequency,
    .event = EVENT_RADIO_FREQUENCY_SET,
    .largest = LARGEST_DECIMAL_DIGIT,
};

constexpr uint32_t LAST_DIGIT_HALF = 5;

// The last digit only switches: 0 becomes 5, anything else 0.
constexpr uint32_t toggled_last_digit(uint32_t value) {
  uint32_t last = digit_of(value, DIGIT_4) == 0 ? LAST_DIGIT_HALF : 0;
  return with_digit(value, DIGIT_4, last);
}

int32_t toggle_last_digit() { return frequency.send(toggled_last_digit(packed_frequency)); }

static_assert(turn_digit(0x9000, DIGIT_1, LARGEST_DECIMAL_DIGIT, Turn::UP) == 0x0000);
static_assert(turn_digit(0x2305, DIGIT_3, LARGEST_DECIMAL_DIGIT, Turn::DOWN) == 0x2395);
static_assert(turn_digit(0x2395, DIGIT_3, LARGEST_DECIMAL_DIGIT, Turn::UP) == 0x2305);
static_assert(turn_digit(0x12345, DIGIT_3, LARGEST_DECIMAL_DIGIT, Turn::UP) == 0x2355);
static_assert(toggled_last_digit(0x2340) == 0x2345);
static_assert(toggled_last_digit(0x2345) == 0x2340);
static_assert(toggled_last_digit(0x12347) == 0x2340);

}  // namespace

// Handlers: the host's two arguments are not used.
GAUGE_ROUTINE int32_t digit1_up(uint32_t, uint32_t) { return frequency.turn(DIGIT_1, Turn::UP); }
GAUGE_ROUTINE int32_t digit1_down(uint32_t, uint32_t) { return frequency.turn(DIGIT_1, Turn::DOWN); }
GAUGE_ROUTINE int32_t digit2_up(uint32_t, uint32_t) { return frequency.turn(DIGIT_2, Turn::UP); }
GAUGE_ROUTINE int32_t digit2_down(uint32_t, uint32_t) { return frequency.turn(DIGIT_2, Turn::DOWN); }
GAUGE_ROUTINE int32_t digit3_up(uint32_t, uint32_t) { return frequency.turn(DIGIT_3, Turn::UP); }
GAUGE_ROUTINE int32_t digit3_down(uint32_t, uint32_t) { return frequency.turn(DIGIT_3, Turn::DOWN); }
// Both halves of the fourth knob do the same.
GAUGE_ROUTINE int32_t digit4_toggle_left(uint32_t, uint32_t) { return toggle_last_digit(); }
GAUGE_ROUTINE int32_t digit4_toggle_right(uint32_t, uint32_t) { return toggle_last_digit(); }

// Text callbacks. The prefix window always shows "1"; its callback is the one
// place where the module's copy catches up with the host's value.
GAUGE_ROUTINE double prefix_text(double value) {
  frequency.catch_up(value);
  write_fixed_text(prefix_window, "1");
  return value;
}
GAUGE_ROUTINE double digit1_text(double value) { return show_digit(digit1_window, DIGIT_1, value); }
GAUGE_ROUTINE double digit2_text(double value) { return show_digit(digit2_window, DIGIT_2, value); }
GAUGE_ROUTINE double digit3_text(double value) { return show_digit(digit3_window, DIGIT_3, value); }
GAUGE_ROUTINE double digit4_text(double value) { return show_digit(digit4_window, DIGIT_4, value); }
