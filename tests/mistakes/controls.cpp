// One small gauge of controls, written as a gauge folder writes it: its
// declared ids, its layout and the records made from them. It compiles as it
// stands; each MISTAKE_* the build defines makes one mistake the layout's
// checks must stop at compile time, naming the control and the reason.
#include "control_gauge.h"

DECLARE_VARIABLE(TOKEN_SMALL_VALUE, 0x7A01, PACKED, "the value");
DECLARE_VARIABLE(TOKEN_SMALL_LAMP, 0x7A02, NUMBER, "the lamp");
DECLARE_EVENT(EVENT_SMALL_SET, 0x1FA01, TOKEN_SMALL_VALUE, "sets the value");

#ifdef MISTAKE_DIGITS_OF_A_DOUBLE
#define SHOWN TOKEN_SMALL_LAMP
#else
#define SHOWN TOKEN_SMALL_VALUE
#endif

inline constexpr ControlLayout<3> SMALL = {
    .name = "Zarn.small",
    .background = {.width = 120, .height = 90},
    .controls = {
        digits({
            .variable = SHOWN,
            .event = EVENT_SMALL_SET,
#ifdef MISTAKE_WINDOW_OUTSIDE
            .windows = {.first = {30, 14, 20, 24}, .count = 3, .pitch = 40},
#else
            .windows = {.first = {30, 14, 20, 24}, .count = 2, .pitch = 40},
#endif
#ifdef MISTAKE_RANGE_PAST_THE_WINDOWS
            .value = {.lowest = 10, .highest = 190},
#else
            .value = {.lowest = 10, .highest = 90},
#endif
            .knobs = {.first = {25, 50, 30, 30}},
        }),
#ifdef MISTAKE_TOGGLE_WITHOUT_EVENT
        toggle({.box = {0, 0, 10, 10}, .variable = TOKEN_SMALL_VALUE}),
#else
        toggle({.box = {0, 0, 10, 10}, .variable = TOKEN_SMALL_VALUE, .event = EVENT_SMALL_SET}),
#endif
        lamp({.box = {100, 70, 20, 20}, .variable = TOKEN_SMALL_LAMP}),
    },
};

GAUGE_DATA ControlRecords<SMALL> records = control_records<SMALL, records>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = control_panel<SMALL, records>();

// The value model, where the module is built.
constexpr Control ADF = digits({.variable = TOKEN_SMALL_VALUE, .event = EVENT_SMALL_SET,
                                .windows = {.first = {0, 0, 1, 1}, .count = 4, .pitch = 1},
                                .value = {.lowest = 190, .highest = 1750}});
static_assert(stepped(ADF, 199, 3, Step::UP) == 200);       // carry
static_assert(stepped(ADF, 1745, 2, Step::UP) == 1750);     // stops at the top
static_assert(stepped(ADF, 195, 2, Step::DOWN) == 190);     // and at the bottom
static_assert(stepped(ADF, 5000, 3, Step::DOWN) == 1749);   // a host value past the range is held to it first
constexpr Control WRAPPING = digits({.variable = TOKEN_SMALL_VALUE, .event = EVENT_SMALL_SET,
                                     .windows = {.first = {0, 0, 1, 1}, .count = 4, .pitch = 1},
                                     .value = {.lowest = 190, .highest = 1750, .ends = Ends::WRAP}});
static_assert(stepped(WRAPPING, 1700, 1, Step::UP) == 239);  // 1800 counts on from 190
static_assert(stepped(WRAPPING, 190, 3, Step::DOWN) == 1750);
constexpr Control OCTAL = digits({.variable = TOKEN_SMALL_VALUE, .event = EVENT_SMALL_SET,
                                  .windows = {.first = {0, 0, 1, 1}, .count = 4, .pitch = 1},
                                  .value = {.encoding = Encoding::PACKED_DIGITS, .stepping = Stepping::EACH_DIGIT,
                                            .largest_digit = {7, 7, 7, 7}}});
static_assert(stepped(OCTAL, 0x1277, 3, Step::UP) == 0x1270);   // no carry
static_assert(stepped(OCTAL, 0x0000, 0, Step::DOWN) == 0x7000);
static_assert(stepped(OCTAL, 0x11234, 3, Step::UP) == 0x1235);  // bits above the digits cleared
constexpr Control PACKED_RANGE = digits({.variable = TOKEN_SMALL_VALUE, .event = EVENT_SMALL_SET,
                                         .windows = {.first = {0, 0, 1, 1}, .count = 4, .pitch = 1},
                                         .value = {.encoding = Encoding::PACKED_DIGITS, .lowest = 190,
                                                   .highest = 1750}});
static_assert(stepped(PACKED_RANGE, 0x0199, 3, Step::UP) == 0x0200);
static_assert(stepped(PACKED_RANGE, 0x1745, 2, Step::UP) == 0x1750);

// A gauge's own routines in place of the framework's, the records still made around them.
// [hooks]
const char* pump_text(double value) { return value != 0 ? "RUN" : "---"; }
GAUGE_ROUTINE int32_t pump_click(uint32_t, uint32_t) {
  send_event(EVENT_SMALL_SET.id, 1);
  return HANDLED;
}
inline constexpr ControlLayout<2> HOOKED = {
    .name = "Zarn.small",
    .background = {.width = 120, .height = 90},
    .controls = {
        text({.variable = TOKEN_SMALL_VALUE, .windows = {.first = {0, 0, 10, 10}, .count = 3, .pitch = 10}}),
        push({.box = {0, 20, 10, 10}, .event = EVENT_SMALL_SET}),
    },
};
extern ControlRecords<HOOKED> hooked;
GAUGE_DATA ControlRecords<HOOKED> hooked =
    control_records<HOOKED, hooked, OwnText<0, pump_text>, OwnClick<1, pump_click>>();
// [/hooks]

// A knob that shows a frame of the gauge's choosing: here each knob's frame
// follows the whole value, a needle turning through its eight frames.
// [frame_hook]
constexpr int32_t needle(uint32_t value, int32_t knob) { return int32_t(value / 10 + uint32_t(knob)) % 8; }
inline constexpr ControlLayout<1> NEEDLED = {
    .name = "Zarn.small",
    .background = {.width = 120, .height = 90},
    .controls = {
        digits({
            .variable = TOKEN_SMALL_VALUE,
            .event = EVENT_SMALL_SET,
            .windows = {.first = {30, 14, 20, 24}, .count = 2, .pitch = 40},
            .knobs = {.first = {25, 50, 30, 30}},
        }),
    },
};
extern ControlRecords<NEEDLED> needled;
GAUGE_DATA ControlRecords<NEEDLED> needled = control_records<NEEDLED, needled, OwnFrame<0, needle>>();
// [/frame_hook]
// The knobs' frame callbacks answer the gauge's routine; without it, their digit.
static_assert(ControlRoutines<NEEDLED, needled, OwnFrame<0, needle>>::frame_of<0>(57) == 5);
static_assert(ControlRoutines<NEEDLED, needled, OwnFrame<0, needle>>::frame_of<1>(57) == 6);
static_assert(ControlRoutines<NEEDLED, needled>::frame_of<1>(57) == 7);

// A routine of the gauge's own on a control of another kind.
#if defined(MISTAKE_FRAME_ON_A_TOGGLE)
GAUGE_DATA ControlRecords<SMALL> misplaced = control_records<SMALL, misplaced, OwnFrame<1, needle>>();
#elif defined(MISTAKE_CLICK_ON_A_LAMP)
GAUGE_DATA ControlRecords<SMALL> misplaced = control_records<SMALL, misplaced, OwnClick<2, pump_click>>();
#elif defined(MISTAKE_TEXT_ON_NO_CONTROL)
GAUGE_DATA ControlRecords<SMALL> misplaced = control_records<SMALL, misplaced, OwnText<3, pump_text>>();
#endif
