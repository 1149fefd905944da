// Editing and showing the squawk code. The host owns the code (variable 38);
// the handlers edit the module's copy and send the whole code back as
// EVENT_TRANSPONDER_SET, and the windows show whatever the host holds.
#include "digit_knobs.h"
#include "transponder.h"

GAUGE_DATA uint32_t squawk_code = 0;

namespace {

constexpr DigitKnobs code = {
    .copy = &squawk_code,
    .event = EVENT_TRANSPONDER_SET,
    .largest = LARGEST_OCTAL_DIGIT,
};

static_assert(turn_digit(0x7000, DIGIT_1, LARGEST_OCTAL_DIGIT, Turn::UP) == 0x0000);
static_assert(turn_digit(0x0000, DIGIT_1, LARGEST_OCTAL_DIGIT, Turn::DOWN) == 0x7000);
static_assert(turn_digit(0x1277, DIGIT_4, LARGEST_OCTAL_DIGIT, Turn::UP) == 0x1270);
static_assert(turn_digit(0x11234, DIGIT_4, LARGEST_OCTAL_DIGIT, Turn::UP) == 0x1235);
static_assert(turn_digit(0x0F00, DIGIT_2, LARGEST_OCTAL_DIGIT, Turn::DOWN) == 0x0E00);

}  // namespace

// Handlers: the host's two arguments are not used.
GAUGE_ROUTINE int32_t digit1_up(uint32_t, uint32_t) { return code.turn(DIGIT_1, Turn::UP); }
GAUGE_ROUTINE int32_t digit1_down(uint32_t, uint32_t) { return code.turn(DIGIT_1, Turn::DOWN); }
GAUGE_ROUTINE int32_t digit2_up(uint32_t, uint32_t) { return code.turn(DIGIT_2, Turn::UP); }
GAUGE_ROUTINE int32_t digit2_down(uint32_t, uint32_t) { return code.turn(DIGIT_2, Turn::DOWN); }
GAUGE_ROUTINE int32_t digit3_up(uint32_t, uint32_t) { return code.turn(DIGIT_3, Turn::UP); }
GAUGE_ROUTINE int32_t digit3_down(uint32_t, uint32_t) { return code.turn(DIGIT_3, Turn::DOWN); }
GAUGE_ROUTINE int32_t digit4_up(uint32_t, uint32_t) { return code.turn(DIGIT_4, Turn::UP); }
GAUGE_ROUTINE int32_t digit4_down(uint32_t, uint32_t) { return code.turn(DIGIT_4, Turn::DOWN); }

// Text callbacks. The leftmost window's is the one place where the module's
// copy catches up with the host's code.
GAUGE_ROUTINE double digit1_text(double value) { return code.catch_up_and_show(digit1_window, DIGIT_1, value); }
GAUGE_ROUTINE double digit2_text(double value) { return show_digit(digit2_window, DIGIT_2, value); }
GAUGE_ROUTINE double digit3_text(double value) { return show_digit(digit3_window, DIGIT_3, value); }
GAUGE_ROUTINE double digit4_text(double value) { return show_digit(digit4_window, DIGIT_4, value); }
