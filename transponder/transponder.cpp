// The transponder module: its records and routines, made by the framework
// from the layout in transponder.h. The host owns the squawk code (variable
// 38); a knob click edits the module's copy and sends the whole code back as
// EVENT_TRANSPONDER_SET, and the windows show whatever the host holds.
#include "digit_gauge.h"
#include "transponder.h"

// The module's copy of the host's code: 0 at load, refreshed only by digit1_text.
GAUGE_DATA uint32_t squawk_code = 0;

GAUGE_DATA DigitRecords<TRANSPONDER> records = digit_records<TRANSPONDER, squawk_code, records>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = digit_panel<records>();

// The routines the records name, each generated for its window or digit:
// the knob halves' handlers and the windows' text callbacks. The knobs' frame
// callbacks (digit1_frame to digit4_frame) and the windows' variable_value
// are the framework's own.
using Squawk = DigitRoutines<TRANSPONDER, squawk_code, records>;
constexpr MouseHandler digit1_up = Squawk::turn<DIGIT_1, Turn::UP>, digit1_down = Squawk::turn<DIGIT_1, Turn::DOWN>;
constexpr MouseHandler digit2_up = Squawk::turn<DIGIT_2, Turn::UP>, digit2_down = Squawk::turn<DIGIT_2, Turn::DOWN>;
constexpr MouseHandler digit3_up = Squawk::turn<DIGIT_3, Turn::UP>, digit3_down = Squawk::turn<DIGIT_3, Turn::DOWN>;
constexpr MouseHandler digit4_up = Squawk::turn<DIGIT_4, Turn::UP>, digit4_down = Squawk::turn<DIGIT_4, Turn::DOWN>;
constexpr StringCallback digit1_text = Squawk::text<0>, digit2_text = Squawk::text<1>;
constexpr StringCallback digit3_text = Squawk::text<2>, digit4_text = Squawk::text<3>;

static_assert(turn_digit(0x7000, DIGIT_1, LARGEST_OCTAL_DIGIT, Turn::UP) == 0x0000);
static_assert(turn_digit(0x0000, DIGIT_1, LARGEST_OCTAL_DIGIT, Turn::DOWN) == 0x7000);
static_assert(turn_digit(0x1277, DIGIT_4, LARGEST_OCTAL_DIGIT, Turn::UP) == 0x1270);
static_assert(turn_digit(0x11234, DIGIT_4, LARGEST_OCTAL_DIGIT, Turn::UP) == 0x1235);
static_assert(turn_digit(0x0F00, DIGIT_2, LARGEST_OCTAL_DIGIT, Turn::DOWN) == 0x0E00);
