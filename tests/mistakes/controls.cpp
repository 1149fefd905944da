// One small gauge of controls, written as a gauge folder writes it: its
// declared ids, its layout and the records made from them. It compiles as it
// stands; each MISTAKE_* the build defines makes one mistake the layout's
// checks must stop at compile time, naming the control, the part and the
// reason. Below it, the value model's cases, checked where the module is built.
#include "control_gauge.h"

#ifdef MISTAKE_NAME_IS_NOT_THE_FILE_NAME
#define NAME_IN_LAYOUT "Zarn.other"
#else
#define NAME_IN_LAYOUT "Zarn.small"
#endif

DECLARE_VARIABLE(TOKEN_SMALL_VALUE, 0x7A01, PACKED, "the value");
DECLARE_VARIABLE(TOKEN_SMALL_LAMP, 0x7A02, NUMBER, "the lamp");
DECLARE_EVENT(EVENT_SMALL_SET, 0x1FA01, TOKEN_SMALL_VALUE, "sets the value");

#ifdef MISTAKE_KNOB_ON_A_DOUBLE
#define SHOWN TOKEN_SMALL_LAMP
#else
#define SHOWN TOKEN_SMALL_VALUE
#endif

inline constexpr kit::ControlLayout<3> SMALL = {
    .name = NAME_IN_LAYOUT,
    .background = {.width = 120, .height = 90},
    .controls = {
        kit::digits({
            .variable = SHOWN,
            .event = EVENT_SMALL_SET,
#if defined(MISTAKE_WINDOW_OUTSIDE)
            .windows = {.first = {30, 14, 20, 24}, .count = 3, .pitch = 40},
#elif defined(MISTAKE_TOO_MANY_PACKED_DIGITS)
            .windows = {.first = {30, 14, 10, 24}, .count = 5, .pitch = 10},
#elif defined(MISTAKE_WINDOWS_TWICE)
            .windows = {.first = {30, 14, 20, 24}, .count = 2, .pitch = 40, .each = {{30, 14, 20, 24}}},
#else
            .windows = {.first = {30, 14, 20, 24}, .count = 2, .pitch = 40},
#endif
#if defined(MISTAKE_FIXED_TEXT_TOO_LONG)
            .fixed = {"10"},
#elif defined(MISTAKE_FIXED_TEXT_A_FORMAT)
            .fixed = {"%"},
#elif defined(MISTAKE_KNOB_UNDER_A_FIXED_TEXT)
            .fixed = {nullptr, "0"},
#endif
#if defined(MISTAKE_RANGE_PAST_THE_WINDOWS)
            .value = {.lowest = 10, .highest = 190},
#elif defined(MISTAKE_RANGE_WITH_EACH_DIGIT)
            .value = {.stepping = kit::Stepping::EACH_DIGIT, .lowest = 10, .highest = 90},
#elif defined(MISTAKE_TOO_MANY_PACKED_DIGITS)
            .value = {.encoding = kit::Encoding::PACKED_DIGITS},
#elif defined(MISTAKE_OUT_OF_RANGE_TEXT_TOO_LONG)
            .value = {.lowest = 10, .highest = 90, .out_of_range = "---"},
#else
            .value = {.lowest = 10, .highest = 90},
#endif
#if defined(MISTAKE_KNOB_OUTSIDE)
            .knobs = {{.window = 0, .box = {25, 50, 30, 30}}, {.window = 1, .box = {75, 70, 30, 30}}},
#elif defined(MISTAKE_KNOB_HALF_OUTSIDE)
            .knobs = {{.window = 0, .box = {25, 50, 30, 30}},
                      {.window = 1, .box = {75, 50, 30, 30}, .halves = {.down = {60, 45, 30, 40}, .up = {90, 45, 35, 40}}}},
#elif defined(MISTAKE_KNOBS_OF_TWO_SIZES)
            .knobs = {{.window = 0, .box = {25, 50, 30, 30}}, {.window = 1, .box = {75, 50, 32, 30}}},
#elif defined(MISTAKE_KNOBS_OUT_OF_ORDER)
            .knobs = {{.window = 1, .box = {75, 50, 30, 30}}, {.window = 0, .box = {25, 50, 30, 30}}},
#else
            .knobs = {{.window = 0, .box = {25, 50, 30, 30}}, {.window = 1, .box = {75, 50, 30, 30}}},
#endif
        }),
#ifdef MISTAKE_TOGGLE_WITHOUT_EVENT
        kit::toggle({.box = {0, 0, 10, 10}, .variable = TOKEN_SMALL_VALUE}),
#else
        kit::toggle({.box = {0, 0, 10, 10}, .variable = TOKEN_SMALL_VALUE, .event = EVENT_SMALL_SET}),
#endif
#ifdef MISTAKE_LAMP_OUTSIDE
        kit::lamp({.box = {100, 70, 28, 34}, .variable = TOKEN_SMALL_LAMP}),
#else
        kit::lamp({.box = {100, 70, 20, 20}, .variable = TOKEN_SMALL_LAMP}),
#endif
    },
#if defined(MISTAKE_ROUTINE_NAME_NOT_A_NAME)
    .routines = {.knobs = {"tens", "2units"}},
#elif defined(MISTAKE_ROUTINE_NAME_FOR_NO_PART)
    .routines = {.windows = {"tens", "units", "hundreds"}},
#elif defined(MISTAKE_ROUTINE_NAMES_TWICE)
    .routines = {.knobs = {"tens", "tens"}, .buttons = {"power"}},
#else
    .routines = {.windows = {"tens", "units"}, .knobs = {"tens", "units"}, .buttons = {"power"}},
#endif
};

GAUGE_DATA kit::ControlRecords<SMALL> records = kit::control_records<SMALL, records>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = kit::control_panel<SMALL, records>();

// A gauge's own records may take the controls' names: they live in kit.
GAUGE_DATA StaticImageElement lamp = static_image(
    {.gauge = &records.header, .bitmap_id = BITMAP_LAMP, .position = {0, 0}, .draw_flags = DRAW_TEXT, .next_elements = nullptr});
GAUGE_DATA SourceVariable text = source_bound_to(TOKEN_SMALL_VALUE.token);

// Text readouts and labels whose texts do not fit their windows.
inline constexpr kit::ControlLayout<2> WORDS = {
    .name = "Zarn.small",
    .background = {.width = 120, .height = 90},
    .controls = {
#ifdef MISTAKE_TEXT_TOO_LONG
        kit::text({.variable = TOKEN_SMALL_VALUE, .windows = {.first = {0, 0, 10, 10}, .count = 3, .pitch = 10},
                   .texts = {.of = {"OFF", "ON", "AUTO"}}}),
#else
        kit::text({.variable = TOKEN_SMALL_VALUE, .windows = {.first = {0, 0, 10, 10}, .count = 3, .pitch = 10},
                   .texts = {.of = {"OFF", "ON"}}}),
#endif
        kit::label({.windows = {.first = {0, 20, 10, 10}, .count = 3, .pitch = 10}, .text = "NAV"}),
    },
};
extern kit::ControlRecords<WORDS> words;
GAUGE_DATA kit::ControlRecords<WORDS> words = kit::control_records<WORDS, words>();

// ---- The value model, where the module is built.

// Carry, the ends of the range, and a knob with a step of its own.
constexpr kit::Control ADF = kit::digits({.variable = TOKEN_SMALL_VALUE, .event = EVENT_SMALL_SET,
                                          .windows = {.first = {0, 0, 1, 1}, .count = 4, .pitch = 1},
                                          .value = {.lowest = 190, .highest = 1750}});
constexpr kit::Knob UNITS = {.window = 3}, TENS = {.window = 2}, HUNDREDS = {.window = 1}, FIVES = {.window = 3, .step = 5};
static_assert(kit::stepped(ADF, 199, UNITS, Turn::UP) == 200);     // carry
static_assert(kit::stepped(ADF, 1745, TENS, Turn::UP) == 1750);    // stops at the top
static_assert(kit::stepped(ADF, 195, TENS, Turn::DOWN) == 190);    // and at the bottom
static_assert(kit::stepped(ADF, 5000, UNITS, Turn::DOWN) == 1749); // a host value past the range is held to it first
static_assert(kit::stepped(ADF, 1000, FIVES, Turn::UP) == 1005);
static_assert(kit::stepped(ADF, 1700, HUNDREDS, Turn::UP) == 1750);
constexpr kit::Control WRAPPING = kit::digits({.variable = TOKEN_SMALL_VALUE, .event = EVENT_SMALL_SET,
                                               .windows = {.first = {0, 0, 1, 1}, .count = 4, .pitch = 1},
                                               .value = {.lowest = 190, .highest = 1750, .ends = kit::Ends::WRAP}});
static_assert(kit::stepped(WRAPPING, 1700, HUNDREDS, Turn::UP) == 239);  // 1800 counts on from 190
static_assert(kit::stepped(WRAPPING, 190, UNITS, Turn::DOWN) == 1750);

// Each digit alone: packed, as the transponder's, and an integer's, which
// turn alike (a digit above the largest turns up to 0 and down by one).
constexpr kit::Control OCTAL = kit::digits(
    {.variable = TOKEN_SMALL_VALUE, .event = EVENT_SMALL_SET, .windows = {.first = {0, 0, 1, 1}, .count = 4, .pitch = 1},
     .value = {.encoding = kit::Encoding::PACKED_DIGITS, .stepping = kit::Stepping::EACH_DIGIT,
               .largest_digit = {7, 7, 7, 7}}});
static_assert(kit::stepped(OCTAL, 0x1277, UNITS, Turn::UP) == 0x1270);  // no carry
static_assert(kit::stepped(OCTAL, 0x0000, {.window = 0}, Turn::DOWN) == 0x7000);
static_assert(kit::stepped(OCTAL, 0x11234, UNITS, Turn::UP) == 0x1235);  // bits above the digits cleared
static_assert(kit::stepped(OCTAL, 0x0F00, HUNDREDS, Turn::DOWN) == 0x0E00);
static_assert(kit::stepped(OCTAL, 0x0F00, HUNDREDS, Turn::UP) == 0x0000);
constexpr kit::Control THREE_PACKED = kit::digits(
    {.variable = TOKEN_SMALL_VALUE, .event = EVENT_SMALL_SET, .windows = {.first = {0, 0, 1, 1}, .count = 3, .pitch = 1},
     .value = {.encoding = kit::Encoding::PACKED_DIGITS, .stepping = kit::Stepping::EACH_DIGIT}});
static_assert(kit::stepped(THREE_PACKED, 0x1234, {.window = 2}, Turn::UP) == 0x1235);  // the unshown first digit kept
constexpr kit::Control EACH_INTEGER = kit::digits(
    {.variable = TOKEN_SMALL_VALUE, .event = EVENT_SMALL_SET, .windows = {.first = {0, 0, 1, 1}, .count = 4, .pitch = 1},
     .value = {.stepping = kit::Stepping::EACH_DIGIT}});
static_assert(kit::stepped(EACH_INTEGER, 1299, TENS, Turn::UP) == 1209);
static_assert(kit::stepped(EACH_INTEGER, 1209, TENS, Turn::DOWN) == 1299);
constexpr kit::Control PACKED_RANGE = kit::digits(
    {.variable = TOKEN_SMALL_VALUE, .event = EVENT_SMALL_SET, .windows = {.first = {0, 0, 1, 1}, .count = 4, .pitch = 1},
     .value = {.encoding = kit::Encoding::PACKED_DIGITS, .lowest = 190, .highest = 1750}});
static_assert(kit::stepped(PACKED_RANGE, 0x0199, UNITS, Turn::UP) == 0x0200);
static_assert(kit::stepped(PACKED_RANGE, 0x1745, TENS, Turn::UP) == 0x1750);

// Decimal lettering: each window's character for a number, as the module letters it.
template <size_t WINDOWS>
struct Shown {
  char text[WINDOWS + 1] = {};
  constexpr bool operator==(const char* wanted) const {
    for (size_t i = 0; i <= WINDOWS; ++i)
      if (text[i] != wanted[i]) return false;
    return true;
  }
};
template <size_t WINDOWS>
constexpr Shown<WINDOWS> shown(const kit::Control& c, int32_t number) {
  Shown<WINDOWS> s;
  for (size_t j = 0; j < WINDOWS; ++j) s.text[j] = kit::readout_character(kit::number_form(c), number, int32_t(j));
  return s;
}
template <size_t WINDOWS>
constexpr Shown<WINDOWS> shown_double(const kit::Control& c, double value) {
  Shown<WINDOWS> s;
  int32_t number = 0;
  const kit::NumberForm form = kit::number_form(c);
  const bool known = kit::number_of_double(form, value, number);
  for (size_t j = 0; j < WINDOWS; ++j)
    s.text[j] = known ? kit::readout_character(form, number, int32_t(j)) : kit::out_of_range_character(form, int32_t(j));
  return s;
}
constexpr kit::WindowRow FIVE = {.first = {0, 0, 1, 1}, .count = 5, .pitch = 1};
constexpr kit::Control ZEROS = kit::digits({.variable = TOKEN_SMALL_VALUE, .windows = FIVE});
static_assert(shown<5>(ZEROS, 42) == "00042");
static_assert(shown<5>(ZEROS, 123456) == "-----");  // more digits than windows
static_assert(shown<5>(ZEROS, -1) == "-----");      // a negative number without a sign
constexpr kit::Control BLANKS = kit::digits({.variable = TOKEN_SMALL_VALUE, .windows = FIVE,
                                             .value = {.leading = kit::Leading::BLANKS}});
static_assert(shown<5>(BLANKS, 42) == "   42");
static_assert(shown<5>(BLANKS, 0) == "    0");
constexpr kit::Control SIGNED = kit::digits({.variable = TOKEN_SMALL_VALUE, .windows = FIVE,
                                             .value = {.lowest = -9999, .leading = kit::Leading::BLANKS, .sign = true}});
static_assert(shown<5>(SIGNED, -42) == "  -42");
static_assert(shown<5>(SIGNED, 42) == "   42");
static_assert(shown<5>(SIGNED, -9999) == "-9999");
static_assert(shown<5>(SIGNED, -10000) == "-----");
constexpr kit::Control SIGNED_ZEROS = kit::digits({.variable = TOKEN_SMALL_VALUE, .windows = FIVE,
                                                   .value = {.lowest = -9999, .sign = true}});
static_assert(shown<5>(SIGNED_ZEROS, -42) == "-0042");
static_assert(shown<5>(SIGNED_ZEROS, 42) == " 0042");
constexpr kit::Control RANGED = kit::digits({.variable = TOKEN_SMALL_VALUE, .windows = FIVE,
                                             .value = {.lowest = 100, .highest = 50000, .leading = kit::Leading::BLANKS,
                                                       .out_of_range = "OFF"}});
static_assert(shown<5>(RANGED, 50000) == "50000");
static_assert(shown<5>(RANGED, 50001) == "OFF  ");
static_assert(shown<5>(RANGED, 99) == "OFF  ");
// A double: one decimal after a painted point, rounded half away from zero;
// the units digit always shows.
DECLARE_VARIABLE(TOKEN_SMALL_DISTANCE, 0x7A03, NUMBER, "a distance");
constexpr kit::Control DISTANCE = kit::digits({.variable = TOKEN_SMALL_DISTANCE, .windows = {.first = {0, 0, 1, 1}, .count = 4, .pitch = 1},
                                               .value = {.leading = kit::Leading::BLANKS, .decimals = 1, .out_of_range = "---"}});
static_assert(shown_double<4>(DISTANCE, 12.34) == " 123");
static_assert(shown_double<4>(DISTANCE, 0.04) == "  00");
static_assert(shown_double<4>(DISTANCE, 0.05) == "  01");
static_assert(shown_double<4>(DISTANCE, 999.94) == "9999");
static_assert(shown_double<4>(DISTANCE, 999.96) == "--- ");
static_assert(shown_double<4>(DISTANCE, -0.3) == "--- ");
static_assert(shown_double<4>(DISTANCE, __builtin_nan("")) == "--- ");
static_assert(shown_double<4>(DISTANCE, __builtin_inf()) == "--- ");

// A gauge's own routines in place of the framework's, the records still made around them.
// [hooks]
const char* pump_text(double value) { return value != 0 ? "RUN" : "---"; }
GAUGE_ROUTINE int32_t pump_click(uint32_t, uint32_t) {
  send_event(EVENT_SMALL_SET.id, 1);
  return HANDLED;
}
inline constexpr kit::ControlLayout<2> HOOKED = {
    .name = "Zarn.small",
    .background = {.width = 120, .height = 90},
    .controls = {
        kit::text({.variable = TOKEN_SMALL_VALUE, .windows = {.first = {0, 0, 10, 10}, .count = 3, .pitch = 10}}),
        kit::push({.box = {0, 20, 10, 10}, .event = EVENT_SMALL_SET}),
    },
};
extern kit::ControlRecords<HOOKED> hooked;
GAUGE_DATA kit::ControlRecords<HOOKED> hooked =
    kit::control_records<HOOKED, hooked, kit::OwnText<0, pump_text>, kit::OwnClick<1, pump_click>>();
// [/hooks]

// An element and a mouse area of the gauge's own beside the layout's, both
// in the records' type (the altitude example runs the same).
GAUGE_ROUTINE double pump_needle(SourceVariable* source) { return source->value.number > 0 ? 1 : 0; }
extern IconElement needle;
inline constexpr MouseArea PUMP_AREA = knob_half({.x = 60, .y = 40, .width = 20, .height = 20}, STYLE_KNOB_RIGHT, pump_click);
using Needle = kit::OwnElement<needle>;
using PumpArea = kit::OwnArea<PUMP_AREA>;
extern kit::ControlRecords<HOOKED, Needle, PumpArea> with_own_parts;
GAUGE_DATA IconElement needle = icon_element({.gauge = &with_own_parts.header, .attributes = &with_own_parts.attributes,
                                              .position = {60, 40}, .bitmap_id = BITMAP_OWN, .frame_count = 2,
                                              .token = TOKEN_SMALL_LAMP.token, .frame = pump_needle});
GAUGE_DATA kit::ControlRecords<HOOKED, Needle, PumpArea> with_own_parts =
    kit::control_records<HOOKED, with_own_parts, Needle, PumpArea>();
static_assert(sizeof(with_own_parts.mouse_areas) == sizeof(MouseAreaList<2>));       // the push button's and the gauge's own
static_assert(sizeof(with_own_parts.background_elements) == sizeof(ElementListOf<4>));  // three windows and the needle

// A knob that shows a frame of the gauge's choosing: here each knob's frame
// follows the whole value, a needle turning through its eight frames.
// [frame_hook]
constexpr int32_t needle_frame(uint32_t value, int32_t knob) { return int32_t(value / 10 + uint32_t(knob)) % 8; }
inline constexpr kit::ControlLayout<1> NEEDLED = {
    .name = "Zarn.small",
    .background = {.width = 120, .height = 90},
    .controls = {
        kit::digits({
            .variable = TOKEN_SMALL_VALUE,
            .event = EVENT_SMALL_SET,
            .windows = {.first = {30, 14, 20, 24}, .count = 2, .pitch = 40},
            .knobs = {{.window = 0, .box = {25, 50, 30, 30}}, {.window = 1, .box = {65, 50, 30, 30}}},
        }),
    },
};
extern kit::ControlRecords<NEEDLED> needled;
GAUGE_DATA kit::ControlRecords<NEEDLED> needled = kit::control_records<NEEDLED, needled, kit::OwnFrame<0, needle_frame>>();
// [/frame_hook]
// The knobs' frame callbacks answer the gauge's routine; without it, their digit.
static_assert(kit::Routines<NEEDLED, needled, kit::OwnFrame<0, needle_frame>>::frame_of<0>(57) == 5);
static_assert(kit::Routines<NEEDLED, needled, kit::OwnFrame<0, needle_frame>>::frame_of<1>(57) == 6);
static_assert(kit::Routines<NEEDLED, needled>::frame_of<1>(57) == 7);

// A routine of the gauge's own on a control of another kind.
#if defined(MISTAKE_FRAME_ON_A_TOGGLE)
GAUGE_DATA kit::ControlRecords<SMALL> misplaced = kit::control_records<SMALL, misplaced, kit::OwnFrame<1, needle_frame>>();
#elif defined(MISTAKE_CLICK_ON_A_LAMP)
GAUGE_DATA kit::ControlRecords<SMALL> misplaced = kit::control_records<SMALL, misplaced, kit::OwnClick<2, pump_click>>();
#elif defined(MISTAKE_TEXT_ON_NO_CONTROL)
GAUGE_DATA kit::ControlRecords<SMALL> misplaced = kit::control_records<SMALL, misplaced, kit::OwnText<3, pump_text>>();
#elif defined(MISTAKE_OWN_KNOB_THAT_IS_NOT_THERE)
GAUGE_DATA kit::ControlRecords<SMALL> misplaced =
    kit::control_records<SMALL, misplaced, kit::OwnKnob<0, 2, pump_click, pump_click>>();
#endif
