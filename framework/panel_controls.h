// A gauge's panel as a list of controls, each bound to its own declared
// variable and event (declared_ids.h):
//
//   digits(...)    a number over one-character windows, with knobs under some
//                  of them that step the whole value (or each digit alone)
//   text(...)      a word over one-character windows ("ON" over three), from a
//                  table of texts by value or from the gauge's own routine
//   toggle(...)    a click area that sends its event with the next value (0 or 1)
//   push(...)      a click area that sends its event with a fixed value
//   lamp(...)      a bitmap shown while its variable is not zero
//   label(...)     a fixed text over one-character windows
//
// The host gives every text window a buffer of one character, so a text of N
// characters takes N windows side by side (a WindowRow). From this one
// statement the framework makes the module's records and routines
// (control_gauge.h), the art library places the art (control_art.h), and the
// build writes the host declaration. Plain data only: the art generator, a
// native program, includes this header too.
//
// The statement is checked when the module is built (check_controls below):
// a part outside the background, a value range the windows cannot show or a
// knob without an event stops the build with a message naming the control.
#pragma once

#include "declared_ids.h"
#include "panel_layout.h"

// ---- Where a control lies.

// N one-character windows in a row: the first one's box, each next one
// `pitch` columns further right.
struct WindowRow {
  Box first;
  int32_t count;
  int32_t pitch;
};

constexpr Box window_box(const WindowRow& row, int32_t i) {
  return {.x = row.first.x + i * row.pitch, .y = row.first.y, .width = row.first.width, .height = row.first.height};
}

// Knobs under the windows `from` to the last (0 is the leftmost): the knob
// under window `from` is `first`, each next one `pitch` further right (the
// windows' pitch unless stated). A click on its left half steps down, on its
// right half up.
struct KnobRow {
  Box first = NO_KNOB;
  int32_t from = 0;
  int32_t pitch = 0;  // 0: the windows' pitch
};

// ---- The value model of a digit readout.

// How the host holds the value: INTEGER, the number itself (1750 is 1750);
// PACKED_DIGITS, one digit per 4 bits, the last window's in bits 0-3 (1750 is 0x1750).
enum class Encoding : uint8_t { INTEGER, PACKED_DIGITS };

// What a knob steps: WHOLE_VALUE, the whole number by the place of its window
// (±1 under the units, ±10 under the tens ...), carrying into the next window;
// EACH_DIGIT, its window's digit alone, wrapping within 0..largest, no carry.
enum class Stepping : uint8_t { WHOLE_VALUE, EACH_DIGIT };

// What a step past an end of the range does: STOP at the end, or WRAP round
// to the other end (counting on, modulo the range's length).
enum class Ends : uint8_t { STOP, WRAP };

inline constexpr size_t MAX_READOUT_WINDOWS = 8;  // eight 4-bit digits fill 32 bits
inline constexpr int32_t WHOLE_RANGE = -1;

struct ValueModel {
  Encoding encoding = Encoding::INTEGER;
  Stepping stepping = Stepping::WHOLE_VALUE;
  int32_t lowest = 0;
  int32_t highest = WHOLE_RANGE;  // WHOLE_RANGE: the largest number the windows show
  Ends ends = Ends::STOP;
  // Each window's largest digit, leftmost first; 0 (or left out) means 9.
  // 7 everywhere makes an octal readout.
  int8_t largest_digit[MAX_READOUT_WINDOWS] = {};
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
  ValueModel value = {};
  KnobRow knobs = {};
  TextTable texts = {};  // a text readout's table; a label's text is texts.of[0]
  Box box = NO_KNOB;     // a button's click area; a lamp's bitmap and its click area
  uint32_t sent = 0;     // what a push button sends
};

struct DigitReadout {
  VariableRef variable;  // a PACKED variable
  EventRef event;        // sent with the new value at each knob click
  WindowRow windows;
  ValueModel value = {};
  KnobRow knobs = {};
};
constexpr Control digits(const DigitReadout& r) {
  return {.kind = ControlKind::DIGITS, .variable = r.variable, .event = r.event, .windows = r.windows,
          .value = r.value, .knobs = r.knobs};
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

// A gauge stated as N controls, drawn in this order over the background;
// lamps are drawn after every window.
template <size_t N>
struct ControlLayout {
  GaugeName name;     // the module's file name less ".gau"
  Size background;    // the background bitmap; everything lies inside it
  Control controls[N];
  uint32_t parent_host_code = HOST_CODE_CHILD;
};

// ---- What follows from a layout.

constexpr bool has_windows(const Control& c) {
  return c.kind == ControlKind::DIGITS || c.kind == ControlKind::TEXT || c.kind == ControlKind::LABEL;
}
constexpr bool has_knobs(const Control& c) {
  return c.kind == ControlKind::DIGITS && c.knobs.first.width > 0 && c.knobs.first.height > 0;
}
constexpr int32_t knob_count(const Control& c) { return has_knobs(c) ? c.windows.count - c.knobs.from : 0; }
constexpr bool is_button(const Control& c) { return c.kind == ControlKind::TOGGLE || c.kind == ControlKind::PUSH; }
constexpr bool reads_its_variable(const Control& c) {
  return c.kind == ControlKind::TOGGLE || c.kind == ControlKind::LAMP;
}

// Knob k of a readout (0: the one under window `from`): where it is drawn.
constexpr Box knob_box(const Control& c, int32_t k) {
  const int32_t pitch = c.knobs.pitch != 0 ? c.knobs.pitch : c.windows.pitch;
  return {.x = c.knobs.first.x + k * pitch, .y = c.knobs.first.y, .width = c.knobs.first.width,
          .height = c.knobs.first.height};
}

// Window i's largest digit and the value of one step of its digit.
[[gnu::always_inline]] constexpr uint32_t digit_radix(const Control& c, int32_t i) {
  const int8_t largest = c.value.largest_digit[i];
  return largest == 0 ? 10u : uint32_t(largest) + 1u;
}
[[gnu::always_inline]] constexpr uint32_t place_of(const Control& c, int32_t i) {
  uint32_t place = 1;
  for (int32_t j = i + 1; j < c.windows.count; ++j) place *= digit_radix(c, j);
  return place;
}
// The largest number the windows show, and the range a knob keeps to.
[[gnu::always_inline]] constexpr int32_t shown_maximum(const Control& c) { return int32_t(place_of(c, -1) - 1); }
[[gnu::always_inline]] constexpr int32_t range_top(const Control& c) {
  return c.value.highest == WHOLE_RANGE ? shown_maximum(c) : c.value.highest;
}

// ---- The value model, in 32-bit arithmetic only (the modules link no helper
// library). Always inlined, so that a control's numbers fold into the routine
// that uses them and no layout data reaches the module.

// The number a host value stands for.
[[gnu::always_inline]] constexpr int32_t number_of(const Control& c, uint32_t word) {
  if (c.value.encoding == Encoding::INTEGER) return int32_t(word);
  int32_t number = 0;
  for (int32_t i = 0; i < c.windows.count; ++i)
    number = number * int32_t(digit_radix(c, i)) + int32_t((word >> (4 * (c.windows.count - 1 - i))) & 0xF);
  return number;
}

// The host value of a number within what the windows show.
[[gnu::always_inline]] constexpr uint32_t word_of(const Control& c, int32_t number) {
  if (c.value.encoding == Encoding::INTEGER) return uint32_t(number);
  uint32_t word = 0;
  uint32_t rest = uint32_t(number);
  for (int32_t i = c.windows.count - 1; i >= 0; --i) {
    word |= (rest % digit_radix(c, i)) << (4 * (c.windows.count - 1 - i));
    rest /= digit_radix(c, i);
  }
  return word;
}

// The digit window i shows for a host value: 0 to 15 for packed digits.
[[gnu::always_inline]] constexpr uint32_t digit_in(const Control& c, uint32_t word, int32_t i) {
  if (c.value.encoding == Encoding::PACKED_DIGITS) return (word >> (4 * (c.windows.count - 1 - i))) & 0xF;
  return (word / place_of(c, i)) % digit_radix(c, i);
}

enum class Step : uint8_t { DOWN, UP };

// One knob click under window i on the host value `word`: the new host value.
[[gnu::always_inline]] constexpr uint32_t stepped(const Control& c, uint32_t word, int32_t i, Step step) {
  if (c.value.stepping == Stepping::EACH_DIGIT) {
    // The digit alone, as a signed 8-bit value: a host digit past the largest
    // turns up to 0 and down by one.
    const int8_t largest = int8_t(digit_radix(c, i) - 1);
    int8_t d = int8_t(digit_in(c, word, i));
    d = int8_t(step == Step::UP ? d + 1 : d - 1);
    if (d > largest) d = 0;
    if (d < 0) d = largest;
    if (c.value.encoding == Encoding::PACKED_DIGITS) {
      const uint32_t shift = 4 * uint32_t(c.windows.count - 1 - i);
      const uint32_t kept = 0xFFFFFFFFu >> (32 - 4 * c.windows.count);  // the readout's digits only
      return (word & kept & ~(0xFu << shift)) | (uint32_t(uint8_t(d)) << shift);
    }
    const int32_t place = int32_t(place_of(c, i));
    return uint32_t(number_of(c, word) - int32_t(digit_in(c, word, i)) * place + d * place);
  }
  const int32_t low = c.value.lowest, high = range_top(c);
  const int32_t place = int32_t(place_of(c, i));
  int32_t number = number_of(c, word);
  if (number < low) number = low;
  if (number > high) number = high;
  number = step == Step::UP ? number + place : number - place;
  if (number > high || number < low) {
    if (c.value.ends == Ends::STOP) {
      number = number > high ? high : low;
    } else {
      const int32_t span = high - low + 1;
      number = low + ((number - low) % span + span) % span;
    }
  }
  return word_of(c, number);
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

template <size_t CONTROL, Reason WHY>
consteval bool control_is_unsound() {
  static_assert(CONTROL == 0, "a control of the layout is unsound: its number and the reason are in this message");
  return false;
}

// Why a control is unsound, or nullptr: a short text the failing check's
// static_assert shows beside the control's number.
template <size_t N>
constexpr const char* control_fault(const ControlLayout<N>& layout, const Control& c) {
  const Size bg = layout.background;
  if (has_windows(c)) {
    if (c.windows.count < 1 || c.windows.count > int32_t(MAX_READOUT_WINDOWS)) return "1 to 8 windows";
    for (int32_t i = 0; i < c.windows.count; ++i)
      if (!inside(window_box(c.windows, i), bg)) return "a window lies outside the background";
  }
  if ((is_button(c) || c.kind == ControlKind::LAMP) && !inside(c.box, bg)) return "its box lies outside the background";
  if ((c.kind != ControlKind::LABEL && c.kind != ControlKind::PUSH) && c.variable.variable == nullptr)
    return "it names no variable";
  if ((is_button(c) || has_knobs(c)) && c.event.event == nullptr) return "it names no event to send";
  if (c.kind == ControlKind::DIGITS) {
    if (c.variable.variable->type != VariableType::PACKED) return "a digit readout shows a PACKED variable";
    for (int32_t i = 0; i < c.windows.count; ++i)
      if (c.value.largest_digit[i] < 0 || c.value.largest_digit[i] > 9) return "a largest digit is 1 to 9";
    if (c.value.lowest < 0 || c.value.lowest > range_top(c) || range_top(c) > shown_maximum(c))
      return "its range lies outside what the windows show";
    if (has_knobs(c)) {
      if (c.knobs.from < 0 || c.knobs.from >= c.windows.count) return "knobs.from is not one of its windows";
      for (int32_t k = 0; k < knob_count(c); ++k) {
        const KnobHalves h = halves_of(knob_box(c, k));
        if (!inside(knob_box(c, k), bg) || !inside(h.down, bg) || !inside(h.up, bg))
          return "a knob lies outside the background";
      }
    }
  }
  if (c.kind == ControlKind::LABEL) {
    int32_t length = 0;
    while (c.texts.of[0][length] != '\0') ++length;
    if (length != c.windows.count) return "a label has one window per character";
  }
  return nullptr;
}

template <const auto& LAYOUT>
inline constexpr size_t CONTROL_COUNT = sizeof(LAYOUT.controls) / sizeof(Control);

template <const auto& LAYOUT, size_t I>
consteval bool each_control_is_sound() {
  if constexpr (I < CONTROL_COUNT<LAYOUT>) {
    constexpr const char* fault = control_fault(LAYOUT, LAYOUT.controls[I]);
    if constexpr (fault != nullptr) control_is_unsound<I + 1, Reason(fault)>();
    return each_control_is_sound<LAYOUT, I + 1>();
  }
  return true;
}

// The size every knob frame has: the knobs share one set of frames.
template <size_t N>
constexpr Size knob_size(const ControlLayout<N>& layout) {
  for (const Control& c : layout.controls)
    if (has_knobs(c)) return {.width = c.knobs.first.width, .height = c.knobs.first.height};
  return {.width = 0, .height = 0};
}

template <size_t N>
constexpr bool knobs_share_a_size(const ControlLayout<N>& layout) {
  const Size size = knob_size(layout);
  for (const Control& c : layout.controls)
    if (has_knobs(c) && (c.knobs.first.width != size.width || c.knobs.first.height != size.height)) return false;
  return true;
}

template <const auto& LAYOUT>
consteval bool check_controls() {
  each_control_is_sound<LAYOUT, 0>();
  static_assert(knobs_share_a_size(LAYOUT), "every knob shows the same frames, so every knob has the first knob's size");
  return true;
}
