// A gauge's panel as a list of controls, each bound to its own declared
// variable and event (declared_ids.h):
//
//   kit::digits(...)  a number over one-character windows (an integer, packed
//                     digits or a double, in decimal), with knobs under any of
//                     them that step the whole value (or each digit alone)
//   kit::text(...)    a word over one-character windows ("ON" over three), from
//                     a table of texts by value or from the gauge's own routine
//   kit::toggle(...)  a click area that sends its event with the next value (0 or 1)
//   kit::push(...)    a click area that sends its event with a fixed value
//   kit::lamp(...)    a bitmap shown while its variable is not zero
//   kit::label(...)   a fixed text over one-character windows
//
// The host gives every text window a buffer of one character, so a text of N
// characters takes N windows side by side (a WindowRow). From this one
// statement the framework makes the module's records and routines
// (control_gauge.h), the art library places the art (control_art.h), and the
// build writes the host declaration. Everything here lives in the namespace
// kit, so a gauge's own records may be called `lamp` or `text`. Plain data
// only: the art generator, a native program, includes this header too.
//
// The statement is checked when the module is built (check_controls below):
// a part outside the background, a value range the windows cannot show, a
// knob without an event or a fixed text that does not fit its window stops
// the build with a message naming the control, its part and the reason.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bitmap_ids.h"
#include "declared_ids.h"
#include "geometry.h"
#include "packed_value.h"

namespace kit {

// A gauge's name, the module's file name less ".gau", held as characters so
// that the build can show it in a message when it is not the file's name.
struct GaugeName {
  static constexpr size_t CAPACITY = 64;
  char text[CAPACITY];

  template <size_t N>
  consteval GaugeName(const char (&name)[N]) : text{} {
    static_assert(N <= CAPACITY, "a gauge name has at most 63 characters");
    for (size_t i = 0; i < N; ++i) text[i] = name[i];
  }
};

// ---- Where a control lies.

inline constexpr size_t MAX_WINDOWS = 8;  // of one control

// A control's one-character windows, left to right: evenly spaced, as the
// first one's box, their count and the step from one to the next (`first`,
// `count`, `pitch`), or each window's own box (`each`) where they are not.
struct WindowRow {
  Box first = NO_BOX;
  int32_t count = 0;
  int32_t pitch = 0;
  Box each[MAX_WINDOWS] = {};
};

constexpr bool lists_each_window(const WindowRow& row) { return !is_empty(row.each[0]); }

constexpr int32_t window_count(const WindowRow& row) {
  if (!lists_each_window(row)) return row.count;
  int32_t n = 0;
  while (n < int32_t(MAX_WINDOWS) && !is_empty(row.each[n])) ++n;
  return n;
}

constexpr Box window_box(const WindowRow& row, int32_t i) {
  if (lists_each_window(row)) return row.each[i];
  return {.x = row.first.x + i * row.pitch, .y = row.first.y, .width = row.first.width, .height = row.first.height};
}

// A knob under one window of a digit readout: its frames show that window's
// digit, a click on its left half steps down, on its right half up.
struct Knob {
  int32_t window = 0;                  // the readout's window it sits under (0 the leftmost)
  Box box = {};                        // where its frames are drawn, and their size
  KnobHalves halves = {};              // where a click turns it; left out, the knob's own two halves
  int32_t step = 0;                    // what a click adds or takes away; 0: its window's place (100 under the hundreds)
};

constexpr KnobHalves halves_of(const Knob& knob) {
  return is_empty(knob.halves.down) && is_empty(knob.halves.up) ? halves_of(knob.box) : knob.halves;
}

// ---- The value model of a digit readout.

// How the host holds a PACKED variable's number: INTEGER, the number itself
// (1750 is 1750); PACKED_DIGITS, one digit per 4 bits in the low 16 bits,
// the last digit in bits 0-3 (1750 is 0x1750). A NUMBER variable is a
// double, shown in decimal.
enum class Encoding : uint8_t { INTEGER, PACKED_DIGITS };

// What a knob steps: WHOLE_VALUE, the whole number by its step (the place of
// its window unless stated), carrying into the next window; EACH_DIGIT, its
// window's digit alone, wrapping within 0..largest, no carry.
enum class Stepping : uint8_t { WHOLE_VALUE, EACH_DIGIT };

// What a step past an end of the range does: STOP at the end, or WRAP round
// to the other end (counting on, modulo the range's length).
enum class Ends : uint8_t { STOP, WRAP };

// What the windows left of a number's first digit show: ZEROS (0042) or BLANKS (  42).
enum class Leading : uint8_t { ZEROS, BLANKS };

inline constexpr int32_t WHOLE_RANGE = INT32_MIN;

struct ValueModel {
  Encoding encoding = Encoding::INTEGER;
  Stepping stepping = Stepping::WHOLE_VALUE;
  int32_t lowest = 0;
  int32_t highest = WHOLE_RANGE;  // WHOLE_RANGE: the largest number the windows show
  Ends ends = Ends::STOP;
  // Each digit's largest, leftmost first; 0 (or left out) means 9. 7
  // everywhere makes an octal readout.
  int8_t largest_digit[MAX_WINDOWS] = {};
  Leading leading = Leading::ZEROS;
  // The number may be negative: the first window is the sign's, showing "-"
  // before a negative number (with leading blanks, the window just before
  // its first digit does).
  bool sign = false;
  // Digits after the point (the art paints the point): a NUMBER variable is
  // shown as its value times 10^decimals, rounded, and with leading blanks
  // the units and these digits always show. `lowest` and `highest` count in
  // the last digit's units (199.9 with one decimal is 1999).
  int32_t decimals = 0;
  // Shown over the number's windows (blank past its end) when the value lies
  // outside lowest..highest or is not a number. Left out, a value the
  // windows can show is shown as it is, and one they cannot (too many digits,
  // a negative number without a sign, not a number) shows "-" in each.
  const char* out_of_range = nullptr;
};

// ---- Controls.

// A declared variable or event, named by its constant (TOKEN_ADF_FREQUENCY).
struct VariableRef {
  const Variable* variable = nullptr;
  constexpr VariableRef() = default;
  constexpr VariableRef(const Variable& v) : variable(&v) {}
};
struct EventRef {
  const Event* event = nullptr;
  constexpr EventRef() = default;
  constexpr EventRef(const Event& e) : event(&e) {}
};

inline constexpr size_t MAX_TEXTS = 16;

// The text shown for the values 0, 1, 2 ...; a value past the table shows "-"
// in every window.
struct TextTable {
  const char* of[MAX_TEXTS] = {};
};

enum class ControlKind : uint8_t { DIGITS, TEXT, TOGGLE, PUSH, LAMP, LABEL };

struct Control {
  ControlKind kind;
  VariableRef variable = {};  // what it shows, or what a toggle flips
  EventRef event = {};        // what its knobs or its click send
  WindowRow windows = {};
  const char* fixed[MAX_WINDOWS] = {};  // a readout's windows of fixed text
  ValueModel value = {};
  Knob knobs[MAX_WINDOWS] = {};
  TextTable texts = {};  // a text readout's table; a label's text is texts.of[0]
  Box box = NO_BOX;      // a button's click area; a lamp's bitmap and its click area
  uint32_t sent = 0;     // what a push button sends
};

struct DigitReadout {
  VariableRef variable;  // a PACKED variable (an integer or packed digits) or a NUMBER (a double)
  EventRef event = {};   // sent with the new value at each knob click
  WindowRow windows;
  // A window's fixed text, shown whatever the value (the "1" before a
  // frequency): at most one character, no "%". That window is not one of the
  // number's; the readout's first window still keeps its copy of the value.
  const char* fixed[MAX_WINDOWS] = {};
  ValueModel value = {};
  Knob knobs[MAX_WINDOWS] = {};  // left to right, at most one per window
};
constexpr Control digits(const DigitReadout& r) {
  Control c = {.kind = ControlKind::DIGITS, .variable = r.variable, .event = r.event, .windows = r.windows,
               .value = r.value};
  for (size_t i = 0; i < MAX_WINDOWS; ++i) {
    c.fixed[i] = r.fixed[i];
    c.knobs[i] = r.knobs[i];
  }
  return c;
}

struct TextReadout {
  VariableRef variable;  // its value picks the text
  WindowRow windows;
  TextTable texts = {};  // leave empty when the gauge gives its own text routine (OwnText)
};
constexpr Control text(const TextReadout& r) {
  return {.kind = ControlKind::TEXT, .variable = r.variable, .windows = r.windows, .texts = r.texts};
}

// A click sends `event` with 1 while `variable` is 0, else with 0.
struct Toggle {
  Box box;
  VariableRef variable;
  EventRef event;
};
constexpr Control toggle(const Toggle& t) {
  return {.kind = ControlKind::TOGGLE, .variable = t.variable, .event = t.event, .box = t.box};
}

// A click sends `event` with `value`.
struct PushButton {
  Box box;
  EventRef event;
  uint32_t value = 1;
};
constexpr Control push(const PushButton& p) {
  return {.kind = ControlKind::PUSH, .event = p.event, .box = p.box, .sent = p.value};
}

// Lit (shown) while `variable` is not zero, of either type. With an event,
// a click on it makes the host send that event itself.
struct LampControl {
  Box box;
  VariableRef variable;
  EventRef event = {};
};
constexpr Control lamp(const LampControl& l) {
  return {.kind = ControlKind::LAMP, .variable = l.variable, .event = l.event, .box = l.box};
}

struct Label {
  WindowRow windows;
  const char* text;  // one character per window
};
constexpr Control label(const Label& l) {
  return {.kind = ControlKind::LABEL, .windows = l.windows, .texts = {.of = {l.text}}};
}

// ---- What the routines are called.

inline constexpr size_t MAX_NAMED = 32;  // parts of one kind a layout names

// The names of the routines the framework makes for a layout's parts, where
// the gauge calls them by names of its own (as its texts for pilots do):
// window N's text callback is windows[N-1] + "_text", knob N's handlers
// knobs[N-1] + "_up" and "_down" (and its frame callback "_frame", where the
// framework makes one), button N's handler buttons[N-1] + "_press"; windows,
// knobs and buttons are each numbered over the whole layout, in the order
// of its controls, 1 the first. A part left without a name keeps the name
// made from the layout, its part and number (adf_knob3_up). The names go
// into the module's symbol map, and so into every fault and `info`; the
// module's bytes are the same with them or without.
struct RoutineNames {
  const char* windows[MAX_NAMED] = {};
  const char* knobs[MAX_NAMED] = {};
  const char* buttons[MAX_NAMED] = {};
};

// A gauge stated as N controls, drawn in this order over the background;
// lamps are drawn after every window.
template <size_t N>
struct ControlLayout {
  GaugeName name;     // the module's file name less ".gau"
  Size background;    // the background bitmap; everything lies inside it
  Control controls[N];
  uint32_t parent_host_code = HOST_CODE_CHILD;  // the parent mouse area's code (the transponder's is its own)
  RoutineNames routines = {};                   // names of the gauge's own for the routines made for its parts
};

// ---- What follows from a layout.

constexpr bool has_windows(const Control& c) {
  return c.kind == ControlKind::DIGITS || c.kind == ControlKind::TEXT || c.kind == ControlKind::LABEL;
}
constexpr int32_t windows_of(const Control& c) { return has_windows(c) ? window_count(c.windows) : 0; }
constexpr bool has_knob(const Knob& knob) { return !is_empty(knob.box); }
constexpr int32_t knob_count(const Control& c) {
  int32_t n = 0;
  while (c.kind == ControlKind::DIGITS && n < int32_t(MAX_WINDOWS) && has_knob(c.knobs[n])) ++n;
  return n;
}
constexpr bool is_button(const Control& c) { return c.kind == ControlKind::TOGGLE || c.kind == ControlKind::PUSH; }
constexpr bool reads_its_variable(const Control& c) {
  return c.kind == ControlKind::TOGGLE || c.kind == ControlKind::LAMP;
}
constexpr bool shows_a_double(const Control& c) {
  return c.variable.variable != nullptr && c.variable.variable->type == VariableType::NUMBER;
}
// A digit readout with knobs keeps a copy of its host value for them to step.
constexpr bool keeps_a_copy(const Control& c) { return knob_count(c) > 0; }
constexpr bool is_packed(const Control& c) { return c.value.encoding == Encoding::PACKED_DIGITS; }

// The number's windows are a readout's windows of no fixed text, counted
// from 0; with a sign, the first of them is the sign's and the rest its
// digits. A window of fixed text is none of them (-1).
constexpr int32_t number_window(const Control& c, int32_t window) {
  if (c.fixed[window] != nullptr) return -1;
  int32_t j = 0;
  for (int32_t i = 0; i < window; ++i) j += c.fixed[i] == nullptr ? 1 : 0;
  return j;
}
constexpr int32_t number_windows(const Control& c) {
  int32_t n = 0;
  for (int32_t i = 0; i < window_count(c.windows); ++i) n += c.fixed[i] == nullptr ? 1 : 0;
  return n;
}
constexpr int32_t digit_count(const Control& c) { return number_windows(c) - (c.value.sign ? 1 : 0); }
// The digit a window shows, 0 the leftmost, or -1 for the sign's window or one of fixed text.
constexpr int32_t digit_of_window(const Control& c, int32_t window) {
  const int32_t j = number_window(c, window);
  return j < 0 ? -1 : j - (c.value.sign ? 1 : 0);
}

// ---- The value model, in 32-bit arithmetic only (the modules link no helper
// library). A readout's number form is worked out from its control when the
// module is built; the routines that use it are always inlined, so that its
// numbers fold into each routine and no layout data reaches the module.

struct NumberForm {
  Encoding encoding;
  Stepping stepping;
  Ends ends;
  Leading leading;
  bool sign;
  int32_t digits;    // the number's digits, leftmost first: k = 0 .. digits-1
  int32_t decimals;  // the last of them after the point
  int32_t lowest;    // the range a knob keeps to
  int32_t highest;
  int32_t shown_minimum;  // the numbers the windows show
  int32_t shown_maximum;
  uint32_t radix[MAX_WINDOWS];  // digit k's base: its largest digit and one
  uint32_t place[MAX_WINDOWS];  // what one step of digit k is worth
  const char* out_of_range;
};

constexpr NumberForm number_form(const Control& c) {
  NumberForm f = {.encoding = c.value.encoding, .stepping = c.value.stepping, .ends = c.value.ends,
                  .leading = c.value.leading, .sign = c.value.sign, .digits = digit_count(c),
                  .decimals = c.value.decimals, .lowest = c.value.lowest, .highest = 0, .shown_minimum = 0,
                  .shown_maximum = 0, .radix = {}, .place = {}, .out_of_range = c.value.out_of_range};
  uint32_t place = 1;
  for (int32_t k = f.digits - 1; k >= 0 && k < int32_t(MAX_WINDOWS); --k) {
    f.radix[k] = c.value.largest_digit[k] == 0 ? 10u : uint32_t(c.value.largest_digit[k]) + 1u;
    f.place[k] = place;
    place *= f.radix[k];
  }
  f.shown_maximum = int32_t(place - 1);
  f.shown_minimum = f.sign ? -f.shown_maximum : 0;
  f.highest = c.value.highest == WHOLE_RANGE ? f.shown_maximum : c.value.highest;
  return f;
}

// The packed digit of digit k: a readout of D packed digits shows the last D
// of the value's four (a three-digit readout: digits 2 to 4).
constexpr Digit packed_digit(const NumberForm& f, int32_t k) { return Digit(4 - f.digits + k); }

// The number a host value stands for.
[[gnu::always_inline]] constexpr int32_t number_of(const NumberForm& f, uint32_t word) {
  if (f.encoding != Encoding::PACKED_DIGITS) return int32_t(word);
  int32_t number = 0;
  for (int32_t k = 0; k < f.digits; ++k)
    number = number * int32_t(f.radix[k]) + int32_t(digit_of(word, packed_digit(f, k)));
  return number;
}

// The host value of a number within what the windows show.
[[gnu::always_inline]] constexpr uint32_t word_of(const NumberForm& f, int32_t number) {
  if (f.encoding != Encoding::PACKED_DIGITS) return uint32_t(number);
  uint32_t word = 0;
  uint32_t rest = uint32_t(number);
  for (int32_t k = f.digits - 1; k >= 0; --k) {
    word = with_digit(word, packed_digit(f, k), rest % f.radix[k]);
    rest /= f.radix[k];
  }
  return word;
}

// How far a number lies from 0, exact for every 32-bit number.
[[gnu::always_inline]] constexpr uint32_t magnitude(int32_t number) {
  return number < 0 ? 0u - uint32_t(number) : uint32_t(number);
}

// Digit k of a host value: 0 to 15 for packed digits.
[[gnu::always_inline]] constexpr uint32_t digit_in(const NumberForm& f, uint32_t word, int32_t k) {
  if (f.encoding == Encoding::PACKED_DIGITS) return digit_of(word, packed_digit(f, k));
  return (magnitude(int32_t(word)) / f.place[k]) % f.radix[k];
}

// One click of the knob on digit k that steps by `step` (0: the digit's
// place) on the host value `word`: the new host value.
[[gnu::always_inline]] constexpr uint32_t stepped_at(const NumberForm& f, uint32_t word, int32_t k, int32_t step,
                                                     Turn turn) {
  if (f.stepping == Stepping::EACH_DIGIT) {
    const int8_t largest = int8_t(f.radix[k] - 1);
    if (f.encoding == Encoding::PACKED_DIGITS) return turn_digit(word, packed_digit(f, k), largest, turn);
    // An integer's digit turns as a packed digit does, on the digit by itself.
    const int32_t place = int32_t(f.place[k]);
    const uint32_t before = digit_in(f, word, k);
    const uint32_t after = digit_of(turn_digit(before, DIGIT_4, largest, turn), DIGIT_4);
    return uint32_t(number_of(f, word) + (int32_t(after) - int32_t(before)) * place);
  }
  const int32_t low = f.lowest, high = f.highest;
  const int32_t by = step != 0 ? step : int32_t(f.place[k]);
  int32_t number = number_of(f, word);
  if (number < low) number = low;
  if (number > high) number = high;
  number = turn == Turn::UP ? number + by : number - by;
  if (number > high || number < low) {
    if (f.ends == Ends::STOP) {
      number = number > high ? high : low;
    } else {
      const int32_t span = high - low + 1;
      number = low + ((number - low) % span + span) % span;
    }
  }
  return word_of(f, number);
}

// One click of a knob of the readout on the host value `word`: the new host
// value (for checks where the gauge is built; the knobs' handlers use stepped_at).
constexpr uint32_t stepped(const Control& c, uint32_t word, const Knob& knob, Turn turn) {
  return stepped_at(number_form(c), word, digit_of_window(c, knob.window), knob.step, turn);
}

inline constexpr char NO_CHARACTER = '-';
inline constexpr char BLANK = ' ';

// Character i of a text, blank past its end.
[[gnu::always_inline]] constexpr char character_of(const char* text, int32_t i) {
  for (int32_t j = 0; j < i; ++j)
    if (text[j] == '\0') return BLANK;
  return text[i] == '\0' ? BLANK : text[i];
}

// What number window j shows of a number the windows cannot show, or one
// out of range when the readout has a text for that.
[[gnu::always_inline]] constexpr char out_of_range_character(const NumberForm& f, int32_t j) {
  return f.out_of_range != nullptr ? character_of(f.out_of_range, j) : NO_CHARACTER;
}

// Whether the windows show the number itself, rather than the text for a
// value out of range.
[[gnu::always_inline]] constexpr bool shows_number(const NumberForm& f, int32_t number) {
  if (number < f.shown_minimum || number > f.shown_maximum) return false;
  return f.out_of_range == nullptr || (number >= f.lowest && number <= f.highest);
}

// What number window j of a decimal readout shows for the number: a digit,
// a leading zero or blank, or the sign (with leading blanks, in the window
// just before the first digit shown); or, for a number it does not show,
// that window's character of the out-of-range text.
[[gnu::always_inline]] constexpr char readout_character(const NumberForm& f, int32_t number, int32_t j) {
  if (!shows_number(f, number)) return out_of_range_character(f, j);
  const int32_t k = j - (f.sign ? 1 : 0);
  const uint32_t size = magnitude(number);
  const int32_t always = f.leading == Leading::ZEROS ? f.digits : f.decimals + 1;
  auto significant = [&](int32_t at) { return at >= 0 && (size >= f.place[at] || at >= f.digits - always); };
  if (significant(k)) return char('0' + (size / f.place[k]) % f.radix[k]);
  return f.sign && number < 0 && significant(k + 1) ? '-' : BLANK;
}

// A double as the number a readout shows: times 10^decimals, rounded half
// away from zero; false when it is not a number or the windows cannot hold it.
[[gnu::always_inline]] constexpr bool number_of_double(const NumberForm& f, double value, int32_t& number) {
  double scaled = value;
  for (int32_t d = 0; d < f.decimals; ++d) scaled *= 10;
  // The quiet comparison raises no invalid-operation flag on a NaN.
  if (!__builtin_isless(__builtin_fabs(scaled), double(f.shown_maximum) + 0.5)) return false;
  number = int32_t(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
  return true;
}

// ---- Checks, made where the module is built (control_gauge.h runs them).

// A failed check's reason, as a template argument, so that the compiler's
// message shows it beside the control's number (1 is the first).
struct Reason {
  char text[64];
  consteval Reason(const char* why) : text{} {
    for (size_t i = 0; i + 1 < sizeof(text) && why[i] != '\0'; ++i) text[i] = why[i];
  }
};

// Why a control is unsound: the reason, the part it concerns (a window's or
// knob's number, 1 the first; 0 for the control as a whole) and that part's box.
struct Fault {
  const char* why = nullptr;
  int32_t part = 0;
  Box box = NO_BOX;
};

template <size_t CONTROL, Reason WHY, int32_t PART, Box BOX>
consteval bool control_is_unsound() {
  static_assert(CONTROL == 0, "a control of the layout is unsound: its number and the reason are in this message");
  return false;
}

constexpr int32_t text_length(const char* text) {
  int32_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}
constexpr bool holds(const char* text, char wanted) {
  for (int32_t i = 0; text[i] != '\0'; ++i)
    if (text[i] == wanted) return true;
  return false;
}

// Why a digit readout is unsound, or no fault.
template <size_t N>
constexpr Fault readout_fault(const ControlLayout<N>& layout, const Control& c) {
  const Size bg = layout.background;
  const VariableType type = c.variable.variable->type;
  const ValueModel& v = c.value;
  for (int32_t i = 0; i < window_count(c.windows); ++i) {
    if (c.fixed[i] == nullptr) continue;
    if (text_length(c.fixed[i]) > 1) return {"a fixed text is one character, as its window", i + 1, window_box(c.windows, i)};
    if (holds(c.fixed[i], '%')) return {"a fixed text holds no %: it is its own format", i + 1, window_box(c.windows, i)};
  }
  for (int32_t i = window_count(c.windows); i < int32_t(MAX_WINDOWS); ++i)
    if (c.fixed[i] != nullptr) return {"a fixed text on a window the readout lacks", i + 1};
  if (digit_count(c) < 1) return {"it has no window for a digit"};
  for (int32_t k = 0; k < int32_t(MAX_WINDOWS); ++k)
    if (v.largest_digit[k] < 0 || v.largest_digit[k] > 9) return {"a largest digit is 1 to 9"};
  if (is_packed(c)) {
    if (type != VariableType::PACKED) return {"packed digits are a PACKED variable"};
    if (digit_count(c) > 4) return {"a packed value holds four digits"};
    if (v.sign || v.leading != Leading::ZEROS || v.decimals != 0 || v.out_of_range != nullptr)
      return {"packed digits show as they are: no sign, blanks or texts"};
  }
  if (type == VariableType::NUMBER && knob_count(c) > 0) return {"a knob sends a whole number: not on a double"};
  if (v.decimals < 0 || v.decimals >= digit_count(c)) return {"decimals leave at least one digit before the point"};
  if (v.out_of_range != nullptr && text_length(v.out_of_range) > number_windows(c))
    return {"its out-of-range text is longer than its windows"};
  if (v.stepping == Stepping::EACH_DIGIT) {
    if (v.lowest != 0 || v.highest != WHOLE_RANGE) return {"each digit alone keeps no range: leave lowest, highest out"};
    if (v.sign) return {"each digit alone steps no sign"};
  }
  int32_t last_window = -1;
  for (int32_t n = 0; n < knob_count(c); ++n) {
    const Knob& knob = c.knobs[n];
    const KnobHalves h = halves_of(knob);
    if (knob.window <= last_window) return {"knobs are listed left to right, one per window", n + 1, knob.box};
    last_window = knob.window;
    if (knob.window >= window_count(c.windows) || digit_of_window(c, knob.window) < 0)
      return {"a knob sits under one of the number's digits", n + 1, knob.box};
    if (!inside(knob.box, bg)) return {"a knob lies outside the background", n + 1, knob.box};
    if (!inside(h.down, bg)) return {"a knob's left (down) half lies outside the background", n + 1, h.down};
    if (!inside(h.up, bg)) return {"a knob's right (up) half lies outside the background", n + 1, h.up};
    if (knob.step < 0) return {"a knob's step is positive, or 0 for its window's place", n + 1, knob.box};
    if (knob.step != 0 && v.stepping == Stepping::EACH_DIGIT)
      return {"a knob that steps its digit alone steps it by one", n + 1, knob.box};
  }
  for (int32_t n = knob_count(c); n < int32_t(MAX_WINDOWS); ++n)
    if (has_knob(c.knobs[n])) return {"a knob listed after an empty one", n + 1, c.knobs[n].box};
  const NumberForm f = number_form(c);
  if (v.lowest < f.shown_minimum || v.lowest > f.highest || f.highest > f.shown_maximum)
    return {"its range lies outside what the windows show"};
  return {};
}

// Why a control is unsound, or no fault.
template <size_t N>
constexpr Fault control_fault(const ControlLayout<N>& layout, const Control& c) {
  const Size bg = layout.background;
  if (has_windows(c)) {
    const int32_t count = window_count(c.windows);
    if (lists_each_window(c.windows) && (c.windows.count != 0 || !is_empty(c.windows.first)))
      return {"give its windows as a row or each one, not both"};
    if (count < 1 || count > int32_t(MAX_WINDOWS)) return {"1 to 8 windows"};
    for (int32_t i = 0; i < count; ++i)
      if (!inside(window_box(c.windows, i), bg)) return {"a window lies outside the background", i + 1, window_box(c.windows, i)};
  }
  if ((is_button(c) || c.kind == ControlKind::LAMP) && !inside(c.box, bg))
    return {"its box lies outside the background", 0, c.box};
  if ((c.kind != ControlKind::LABEL && c.kind != ControlKind::PUSH) && c.variable.variable == nullptr)
    return {"it names no variable"};
  if ((is_button(c) || knob_count(c) > 0) && c.event.event == nullptr) return {"it names no event to send"};
  if (c.kind == ControlKind::DIGITS) return readout_fault(layout, c);
  if (c.kind == ControlKind::LABEL && text_length(c.texts.of[0]) != window_count(c.windows))
    return {"a label has one window per character"};
  if (c.kind == ControlKind::TEXT)
    for (const char* text : c.texts.of)
      if (text != nullptr && text_length(text) > window_count(c.windows)) return {"a text is longer than its windows"};
  return {};
}

template <const auto& LAYOUT>
inline constexpr size_t CONTROL_COUNT = sizeof(LAYOUT.controls) / sizeof(Control);

template <const auto& LAYOUT, size_t I>
consteval bool each_control_is_sound() {
  if constexpr (I < CONTROL_COUNT<LAYOUT>) {
    constexpr Fault fault = control_fault(LAYOUT, LAYOUT.controls[I]);
    if constexpr (fault.why != nullptr) control_is_unsound<I + 1, Reason(fault.why), fault.part, fault.box>();
    return each_control_is_sound<LAYOUT, I + 1>();
  }
  return true;
}

// The size every knob frame has: the knobs share one set of frames.
template <size_t N>
constexpr Size knob_size(const ControlLayout<N>& layout) {
  for (const Control& c : layout.controls)
    if (knob_count(c) > 0) return {.width = c.knobs[0].box.width, .height = c.knobs[0].box.height};
  return {.width = 0, .height = 0};
}

// The first knob, counted over the whole layout from 1, whose size differs
// from the first knob's; 0 when they all agree.
template <size_t N>
constexpr int32_t knob_of_another_size(const ControlLayout<N>& layout) {
  const Size size = knob_size(layout);
  int32_t number = 0;
  for (const Control& c : layout.controls)
    for (int32_t n = 0; n < knob_count(c); ++n) {
      ++number;
      if (c.knobs[n].box.width != size.width || c.knobs[n].box.height != size.height) return number;
    }
  return 0;
}

template <int32_t KNOB, Size FIRST, Size OTHER>
consteval bool knob_has_the_first_knobs_size() {
  static_assert(KNOB == 0, "every knob shows the same frames, so every knob has the first knob's size");
  return true;
}

// Why a layout's routine names are unsound, or no fault; the part is the
// named window's, knob's or button's number.
struct NamingFault {
  const char* why = nullptr;
  int32_t part = 0;
};

constexpr bool is_routine_name(const char* name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (int32_t i = 1; name[i] != '\0'; ++i)
    if (!letter(name[i]) && !(name[i] >= '0' && name[i] <= '9')) return false;
  return true;
}

constexpr bool same_text(const char* a, const char* b) {
  int32_t i = 0;
  while (a[i] != '\0' && a[i] == b[i]) ++i;
  return a[i] == b[i];
}

constexpr NamingFault naming_fault(const char* const (&names)[MAX_NAMED], int32_t parts) {
  for (int32_t n = 0; n < int32_t(MAX_NAMED); ++n) {
    if (names[n] == nullptr) continue;
    if (n >= parts) return {"a name for a part the layout lacks", n + 1};
    if (!is_routine_name(names[n])) return {"a name is letters, digits and _, not starting with a digit", n + 1};
    for (int32_t m = 0; m < n; ++m)
      if (names[m] != nullptr && same_text(names[m], names[n])) return {"two parts of one kind share a name", n + 1};
  }
  return {};
}

template <size_t N>
constexpr int32_t parts_of(const ControlLayout<N>& layout, int32_t (*per_control)(const Control&)) {
  int32_t n = 0;
  for (const Control& c : layout.controls) n += per_control(c);
  return n;
}

enum class Named : uint8_t { WINDOW, KNOB, BUTTON };

template <Named KIND, Reason WHY, int32_t PART>
consteval bool routine_name_is_unsound() {
  static_assert(PART == 0, "a routine name of the layout is unsound: the part it names and the reason are in this message");
  return false;
}

template <const auto& LAYOUT, Named KIND>
consteval bool names_are_sound() {
  constexpr auto fault = [] {
    if constexpr (KIND == Named::WINDOW) return naming_fault(LAYOUT.routines.windows, parts_of(LAYOUT, windows_of));
    if constexpr (KIND == Named::KNOB) return naming_fault(LAYOUT.routines.knobs, parts_of(LAYOUT, knob_count));
    if constexpr (KIND == Named::BUTTON)
      return naming_fault(LAYOUT.routines.buttons,
                          parts_of(LAYOUT, [](const Control& c) { return int32_t(is_button(c)); }));
  }();
  if constexpr (fault.why != nullptr) routine_name_is_unsound<KIND, Reason(fault.why), fault.part>();
  return true;
}

template <const auto& LAYOUT>
consteval bool check_controls() {
  each_control_is_sound<LAYOUT, 0>();
  names_are_sound<LAYOUT, Named::WINDOW>();
  names_are_sound<LAYOUT, Named::KNOB>();
  names_are_sound<LAYOUT, Named::BUTTON>();
  constexpr int32_t other = knob_of_another_size(LAYOUT);
  if constexpr (other != 0) {
    constexpr auto at = [] {
      int32_t number = 0;
      for (const Control& c : LAYOUT.controls)
        for (int32_t n = 0; n < knob_count(c); ++n)
          if (++number == knob_of_another_size(LAYOUT)) return c.knobs[n].box;
      return NO_BOX;
    }();
    knob_has_the_first_knobs_size<other, knob_size(LAYOUT), Size{at.width, at.height}>();
  }
  return true;
}

}  // namespace kit
