// One small gauge written as a gauge folder writes it: a layout, the
// module's copy of its value and the records made from them. It compiles as
// it stands; each MISTAKE_* the build defines makes one mistake the layout's
// checks must stop at compile time, naming the part, its box and the names.
#include "digit_gauge.h"

#ifdef MISTAKE_NAME_IS_NOT_THE_FILE_NAME
#define NAME_IN_LAYOUT "Zarn.other"
#else
#define NAME_IN_LAYOUT "Zarn.small"
#endif

DECLARE_VARIABLE(TOKEN_SMALL_VALUE, 77, PACKED, "the value");
DECLARE_VARIABLE(TOKEN_SMALL_LAMP, 26, NUMBER, "the lamp");
DECLARE_EVENT(EVENT_SMALL_SET, 0x1FA01, TOKEN_SMALL_VALUE, "sets the value");
DECLARE_EVENT(EVENT_SMALL_LAMP, 0x10132, NO_VARIABLE, "sent on a click on the lamp");

#if defined(MISTAKE_DOUBLE_SHOWN)
#define SHOWN TOKEN_SMALL_LAMP
#elif defined(MISTAKE_SOME_IDS_BARE)
#define SHOWN 77
#else
#define SHOWN TOKEN_SMALL_VALUE
#endif

inline constexpr Box WINDOW = {30, 14, 20, 24}, KNOB = {25, 50, 30, 30};

inline constexpr GaugeLayout<2> SMALL = {
    .name = NAME_IN_LAYOUT,
    .background = {.width = 120, .height = 90},
    .token = SHOWN,
    .event = EVENT_SMALL_SET,
    .largest_digit = LARGEST_DECIMAL_DIGIT,
    .windows = {
        {.box = WINDOW, .digit = DIGIT_3, .knob = KNOB},
#if defined(MISTAKE_WINDOW_OUTSIDE)
        {.box = {110, 14, 20, 24}, .digit = DIGIT_4, .knob = {75, 50, 30, 30}},
#elif defined(MISTAKE_KNOB_OUTSIDE)
        {.box = {80, 14, 20, 24}, .digit = DIGIT_4, .knob = {75, 70, 30, 30}},
#elif defined(MISTAKE_KNOB_HALF_OUTSIDE)
        {.box = {80, 14, 20, 24}, .digit = DIGIT_4, .knob = {75, 50, 30, 30},
         .halves = {.down = {60, 45, 30, 40}, .up = {90, 45, 35, 40}}},
#elif defined(MISTAKE_KNOBS_OF_TWO_SIZES)
        {.box = {80, 14, 20, 24}, .digit = DIGIT_4, .knob = {75, 50, 32, 30}},
#else
        {.box = {80, 14, 20, 24}, .digit = DIGIT_4, .knob = {75, 50, 30, 30}},
#endif
    },
#ifdef MISTAKE_LAMP_OUTSIDE
    .lamp = {.box = {100, 70, 28, 34}, .token = TOKEN_SMALL_LAMP, .event = EVENT_SMALL_LAMP},
#endif
};

GAUGE_DATA uint32_t small_value = 0;
GAUGE_DATA DigitRecords<SMALL> records = digit_records<SMALL, small_value, records>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = digit_panel<records>();
