// Editing and showing the frequency. The host owns it (variable 24); the
// handlers edit the module's copy and send the whole value back as
// EVENT_RADIO_FREQUENCY_SET, and the windows show whatever the host holds.
#include "host_services.h"
#include "radio.h"

GAUGE_DATA uint32_t packed_frequency = 0;

namespace {

constexpr int32_t HANDLED = 1;
constexpr uint32_t LAST_DIGIT_HALF = 5;

int32_t store_and_send(uint32_t frequency) {
  packed_frequency = frequency;
  send_event(EVENT_RADIO_FREQUENCY_SET, packed_frequency);
  return HANDLED;
}

int32_t turn(Digit digit, Turn direction) {
  return store_and_send(turn_digit(packed_frequency, digit, LARGEST_DECIMAL_DIGIT, direction));
}

// The last digit only switches: 0 becomes 5, anything else 0.
constexpr uint32_t toggled_last_digit(uint32_t frequency) {
  uint32_t last = digit_of(frequency, DIGIT_4) == 0 ? LAST_DIGIT_HALF : 0;
  return with_digit(frequency, DIGIT_4, last);
}

int32_t toggle_last_digit() { return store_and_send(toggled_last_digit(packed_frequency)); }

static_assert(turn_digit(0x9000, DIGIT_1, LARGEST_DECIMAL_DIGIT, Turn::UP) == 0x0000);
static_assert(turn_digit(0x2305, DIGIT_3, LARGEST_DECIMAL_DIGIT, Turn::DOWN) == 0x2395);
static_assert(turn_digit(0x2395, DIGIT_3, LARGEST_DECIMAL_DIGIT, Turn::UP) == 0x2305);
static_assert(turn_digit(0x12345, DIGIT_3, LARGEST_DECIMAL_DIGIT, Turn::UP) == 0x2355);
static_assert(toggled_last_digit(0x2340) == 0x2345);
static_assert(toggled_last_digit(0x2345) == 0x2340);
static_assert(toggled_last_digit(0x12347) == 0x2340);

}  // namespace

// Handlers: the host's two arguments are not used.
GAUGE_ROUTINE int32_t digit1_up(uint32_t, uint32_t) { return turn(DIGIT_1, Turn::UP); }
GAUGE_ROUTINE int32_t digit1_down(uint32_t, uint32_t) { return turn(DIGIT_1, Turn::DOWN); }
GAUGE_ROUTINE int32_t digit2_up(uint32_t, uint32_t) { return turn(DIGIT_2, Turn::UP); }
GAUGE_ROUTINE int32_t digit2_down(uint32_t, uint32_t) { return turn(DIGIT_2, Turn::DOWN); }
GAUGE_ROUTINE int32_t digit3_up(uint32_t, uint32_t) { return turn(DIGIT_3, Turn::UP); }
GAUGE_ROUTINE int32_t digit3_down(uint32_t, uint32_t) { return turn(DIGIT_3, Turn::DOWN); }
// Both halves of the fourth knob do the same.
GAUGE_ROUTINE int32_t digit4_toggle_left(uint32_t, uint32_t) { return toggle_last_digit(); }
GAUGE_ROUTINE int32_t digit4_toggle_right(uint32_t, uint32_t) { return toggle_last_digit(); }

// Text callbacks. The prefix window always shows "1"; its callback is the one
// place where the module's copy catches up with the host's value, all 32 bits.
GAUGE_ROUTINE double prefix_text(double value) {
  packed_frequency = low_word_of(value);
  write_fixed_text(prefix_window, "1");
  return value;
}
GAUGE_ROUTINE double digit1_text(double value) { return show_digit(digit1_window, DIGIT_1, value); }
GAUGE_ROUTINE double digit2_text(double value) { return show_digit(digit2_window, DIGIT_2, value); }
GAUGE_ROUTINE double digit3_text(double value) { return show_digit(digit3_window, DIGIT_3, value); }
GAUGE_ROUTINE double digit4_text(double value) { return show_digit(digit4_window, DIGIT_4, value); }
