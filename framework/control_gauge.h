// A whole gauge module from a layout of controls (panel_controls.h): every
// record the host reads, and the routines they name, made by the framework.
// A gauge module then holds its decisions and the few routines that are
// truly its own:
//
//   GAUGE_DATA kit::ControlRecords<ADF> records = kit::control_records<ADF, records>();
//   GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
//   GAUGE_DATA const Panel panel = kit::control_panel<ADF, records>();
//
// From the layout come the element tree (background > every window, each
// knob below its window; then the lamps), the mouse areas (parent, each
// knob's down and up half, each button, each lamp with an event), the
// GaugeHeader and the Panel. Each window's text callback, each knob's frame
// callback and each knob half's and button's handler is a routine of its
// own, generated here for its control (a knob of packed digits shows its
// digit through the framework's shared digit1_frame ... digit4_frame).
//
// A gauge hands over what it does its own way, and the framework still makes
// every record around it (the build checks that each names a part of its kind):
//   OwnText<C, routine>        control C's text (a text or digit readout)
//   OwnClick<C, handler>       a click on button C
//   OwnFrame<C, routine>       the frames of readout C's knobs
//   OwnKnob<C, K, down, up>    the two halves of readout C's knob K
//   OwnElement<record>         an element of its own, drawn after the layout's
//   OwnArea<area>              a mouse area of its own, after the layout's
// A gauge with own elements or areas names them in its records' type too:
// ControlRecords<LAYOUT, OwnElement<...>, ...>.
#pragma once

#include <utility>

#include "host_services.h"
#include "panel_controls.h"
#include "record_makers.h"
#include "windows_text.h"

namespace kit {

// ---- A gauge's own parts, in place of the framework's or beside them.

// A text readout's or digit readout's text, worded by the gauge: given the
// host's value as the host handed it, the text to spread over the control's
// windows, one character each (a shorter text leaves the rest blank).
using TextRoutine = const char* (*)(double value);

// A digit readout's knob frames, chosen by the gauge: given the readout's
// host value (its low word) and the knob's number within the control (0 the
// first), the frame the knob shows.
using FrameRoutine = int32_t (*)(uint32_t value, int32_t knob);

// What every hook leaves as it is.
struct NoHook {
  static constexpr size_t control = size_t(-1);
  static constexpr int32_t knob = -1;
  static constexpr TextRoutine text = nullptr;
  static constexpr MouseHandler click = nullptr;
  static constexpr FrameRoutine frame = nullptr;
  static constexpr MouseHandler down = nullptr;
  static constexpr MouseHandler up = nullptr;
  static constexpr ElementHeader* element = nullptr;
  static constexpr const MouseArea* area = nullptr;
};

template <size_t CONTROL, TextRoutine ROUTINE>
struct OwnText : NoHook {
  static constexpr size_t control = CONTROL;
  static constexpr TextRoutine text = ROUTINE;
};

// A button's click, handled by the gauge: the handler sends what it likes
// (send_event) and answers HANDLED.
template <size_t CONTROL, MouseHandler HANDLER>
struct OwnClick : NoHook {
  static constexpr size_t control = CONTROL;
  static constexpr MouseHandler click = HANDLER;
};

template <size_t CONTROL, FrameRoutine ROUTINE>
struct OwnFrame : NoHook {
  static constexpr size_t control = CONTROL;
  static constexpr FrameRoutine frame = ROUTINE;
};

// Knob KNOB of readout CONTROL (0 the first of each), handled by the gauge:
// DOWN on its left half, UP on its right half. Readout<...>::send stores a
// new value in the readout's copy and sends it.
template <size_t CONTROL, int32_t KNOB, MouseHandler DOWN, MouseHandler UP>
struct OwnKnob : NoHook {
  static constexpr size_t control = CONTROL;
  static constexpr int32_t knob = KNOB;
  static constexpr MouseHandler down = DOWN;
  static constexpr MouseHandler up = UP;
};

// A record of the gauge's own (written with the record makers), drawn after
// the layout's windows and lamps, below the background.
template <auto& RECORD>
struct OwnElement : NoHook {
  static constexpr ElementHeader* element = &RECORD.header;
};

// A mouse area of the gauge's own (knob_half or event_area), hit-tested
// after the layout's areas.
template <const MouseArea& AREA>
struct OwnArea : NoHook {
  static constexpr const MouseArea* area = &AREA;
};

template <size_t CONTROL, typename... OWN>
constexpr TextRoutine own_text() {
  TextRoutine found = nullptr;
  ((OWN::control == CONTROL && OWN::text != nullptr ? (found = OWN::text, 0) : 0), ...);
  return found;
}
template <size_t CONTROL, typename... OWN>
constexpr MouseHandler own_click() {
  MouseHandler found = nullptr;
  ((OWN::control == CONTROL && OWN::click != nullptr ? (found = OWN::click, 0) : 0), ...);
  return found;
}
template <size_t CONTROL, typename... OWN>
constexpr FrameRoutine own_frame() {
  FrameRoutine found = nullptr;
  ((OWN::control == CONTROL && OWN::frame != nullptr ? (found = OWN::frame, 0) : 0), ...);
  return found;
}
struct KnobHandlers {
  MouseHandler down = nullptr;
  MouseHandler up = nullptr;
};
template <size_t CONTROL, int32_t KNOB, typename... OWN>
constexpr KnobHandlers own_knob() {
  KnobHandlers found;
  ((OWN::control == CONTROL && OWN::knob == KNOB ? (found = {OWN::down, OWN::up}, 0) : 0), ...);
  return found;
}

// Why a routine of the gauge's own does not fit the control it names, or
// nullptr: a text routine needs a text or digit readout, a click handler a
// button, a frame routine a digit readout with knobs, a knob's handlers a
// knob of the readout.
template <size_t N, typename OWN>
constexpr const char* own_routine_fault(const ControlLayout<N>& layout) {
  if (OWN::element != nullptr || OWN::area != nullptr) return nullptr;
  if (OWN::control >= N) return "the layout has no control of this number";
  const Control& c = layout.controls[OWN::control];
  if (OWN::text != nullptr && c.kind != ControlKind::TEXT && c.kind != ControlKind::DIGITS)
    return "its own text routine needs a text or digit readout";
  if (OWN::click != nullptr && !is_button(c)) return "its own click handler needs a toggle or push button";
  if (OWN::frame != nullptr && knob_count(c) == 0) return "its own frame routine needs a digit readout with knobs";
  if (OWN::knob >= 0 && OWN::knob >= knob_count(c)) return "its own knob handlers need a knob of the readout";
  if (OWN::knob >= 0 && (OWN::down == nullptr || OWN::up == nullptr)) return "its own knob needs both handlers";
  return nullptr;
}

template <const auto& LAYOUT, typename OWN>
consteval bool own_routine_fits() {
  constexpr const char* fault = own_routine_fault<CONTROL_COUNT<LAYOUT>, OWN>(LAYOUT);
  if constexpr (fault != nullptr) control_is_unsound<OWN::control + 1, Reason(fault), OWN::knob + 1, NO_BOX>();
  return true;
}

// ---- Counting what a layout makes.

template <const auto& LAYOUT>
constexpr size_t count_of(auto per_control) {
  size_t n = 0;
  for (const Control& c : LAYOUT.controls) n += size_t(per_control(c));
  return n;
}

template <const auto& LAYOUT, typename... OWN>
struct ControlCounts {
  static constexpr size_t windows = count_of<LAYOUT>([](const Control& c) { return windows_of(c); });
  static constexpr size_t knobs = count_of<LAYOUT>([](const Control& c) { return knob_count(c); });
  static constexpr size_t lamps = count_of<LAYOUT>([](const Control& c) { return c.kind == ControlKind::LAMP; });
  static constexpr size_t sources = count_of<LAYOUT>([](const Control& c) { return reads_its_variable(c); });
  static constexpr size_t buttons = count_of<LAYOUT>([](const Control& c) { return is_button(c); });
  static constexpr size_t own_elements = (size_t(OWN::element != nullptr) + ... + 0);
  static constexpr size_t own_areas = (size_t(OWN::area != nullptr) + ... + 0);
  static constexpr size_t areas = own_areas + count_of<LAYOUT>([](const Control& c) {
    return 2 * knob_count(c) + (is_button(c) ? 1 : 0) +
           (c.kind == ControlKind::LAMP && c.event.event != nullptr ? 1 : 0);
  });
};

// Where the n-th thing of a kind comes from: its control, and its place
// within the control (a window's or knob's number, counted from 0).
struct Origin {
  size_t control;
  int32_t index;
};

enum class Part : uint8_t { WINDOW, KNOB, LAMP, SOURCE, BUTTON };

template <const auto& LAYOUT>
constexpr Origin origin_of(Part part, size_t n) {
  for (size_t i = 0; i < CONTROL_COUNT<LAYOUT>; ++i) {
    const Control& c = LAYOUT.controls[i];
    int32_t count = 0;
    switch (part) {
      case Part::WINDOW: count = windows_of(c); break;
      case Part::KNOB: count = knob_count(c); break;
      case Part::LAMP: count = c.kind == ControlKind::LAMP; break;
      case Part::SOURCE: count = reads_its_variable(c); break;
      case Part::BUTTON: count = is_button(c); break;
    }
    if (n < size_t(count)) return {.control = i, .index = int32_t(n)};
    n -= size_t(count);
  }
  return {.control = size_t(-1), .index = -1};
}

// The n-th thing of a kind that control i has before it.
template <const auto& LAYOUT>
constexpr size_t first_of(Part part, size_t control) {
  size_t n = 0;
  while (origin_of<LAYOUT>(part, n).control < control) ++n;
  return n;
}

// ---- The records.

// Where a record of the block starts: one of 32 bytes or more on a 32-byte
// boundary, as the compiler places such a record standing alone.
template <typename T>
inline constexpr size_t PLACEMENT = sizeof(T) >= 32 ? 32 : alignof(T);

// N records of one kind, row[0] the leftmost (the first window, knob,
// lamp ...), stored last first and each placed as above, as the shipped
// modules' images have always held them; nothing follows the last stored
// record, so the next may start right where it ends. (Its records are
// private, which also keeps the compiler from treating the row as plain old
// data, whose end padding no other member may use.) Empty, and taking no
// room, when N is 0.
template <typename T, size_t N>
class RecordRow {
 public:
  constexpr T& operator[](size_t i) { return i == 0 ? stored_last_ : stored_first_[N - 1 - i].record; }

 private:
  struct alignas(PLACEMENT<T>) Padded {
    T record;
  };
  Padded stored_first_[N - 1];
  alignas(PLACEMENT<T>) T stored_last_;
};
template <typename T>
class RecordRow<T, 1> {
 public:
  constexpr T& operator[](size_t) { return only_; }

 private:
  alignas(PLACEMENT<T>) T only_;
};
template <typename T>
class RecordRow<T, 0> {
 public:
  constexpr T& operator[](size_t) = delete;
};

// The records of one gauge in one block, in the order the shipped modules'
// images have always held them, so that a module's records keep their
// addresses from build to build and release to release: header, mouse
// areas, knobs, windows, the variables the lamps and toggles read, the
// lamps, background, each knob's element list, the background's and the
// root's element lists, attribute block. A readout's copy of its host value
// stands outside the block (Readout below).
template <size_t WINDOWS, size_t KNOBS, size_t SOURCES, size_t LAMPS, size_t BELOW_BACKGROUND, size_t AREAS>
struct ControlRecordBlock {
  alignas(PLACEMENT<GaugeHeader>) GaugeHeader header;
  alignas(PLACEMENT<MouseAreaList<AREAS>>) MouseAreaList<AREAS> mouse_areas;
  [[no_unique_address]] RecordRow<IconElement, KNOBS> knobs;
  [[no_unique_address]] RecordRow<StringElement, WINDOWS> windows;
  [[no_unique_address]] RecordRow<SourceVariable, SOURCES> sources;  // bound at every install, read as needed
  [[no_unique_address]] RecordRow<StaticImageElement, LAMPS> lamps;
  alignas(PLACEMENT<StaticImageElement>) StaticImageElement background;
  [[no_unique_address]] RecordRow<ElementListOf<1>, KNOBS> knob_lists;  // each knob's window lists its knob
  ElementListOf<BELOW_BACKGROUND> background_elements;                  // windows, lamps, the gauge's own
  ElementListOf<1> root_elements;
  alignas(PLACEMENT<AttributeBlock>) AttributeBlock attributes;
};

template <const auto& LAYOUT, typename... OWN>
using ControlRecords = ControlRecordBlock<
    ControlCounts<LAYOUT>::windows, ControlCounts<LAYOUT>::knobs, ControlCounts<LAYOUT>::sources,
    ControlCounts<LAYOUT>::lamps,
    ControlCounts<LAYOUT>::windows + ControlCounts<LAYOUT>::lamps + ControlCounts<LAYOUT, OWN...>::own_elements,
    ControlCounts<LAYOUT, OWN...>::areas>;

// ---- A digit readout's value.

// The module's copy of readout CONTROL's host value: 0 at load; the
// readout's first window catches up with the host at every refresh (the
// host refreshes windows in order, before any click uses the copy). Local to
// the module's one translation unit, so it stands in the module's
// zero-initialised data as any variable of the module's own does.
namespace {
template <const auto& LAYOUT, size_t CONTROL>
constinit uint32_t value_copy = 0;
}  // namespace

// A readout with knobs, for a gauge's own knob handlers (OwnKnob).
template <const auto& LAYOUT, size_t CONTROL>
struct Readout {
  static_assert(CONTROL < CONTROL_COUNT<LAYOUT> && keeps_a_copy(LAYOUT.controls[CONTROL]),
                "kit::Readout names a digit readout with knobs: only its copy catches up with the host");
  static constexpr uint32_t& copy = value_copy<LAYOUT, CONTROL>;

  // Stores the new value, sends it with the readout's event, answers the click.
  [[gnu::always_inline]] static int32_t send(uint32_t value) {
    copy = value;
    send_event(LAYOUT.controls[CONTROL].event.event->id, copy);
    return HANDLED;
  }
};

// ---- The routines the records name.

// Whether a variable the module read itself (read_variable) is on: "less or
// greater" is false for +0, -0 and NaN, so all three are off. The quiet form
// raises no invalid-operation flag on a NaN.
[[gnu::always_inline]] inline bool is_on(const SourceVariable& source) {
  return __builtin_islessgreater(source.value.number, 0.0);
}

// One character into a window's host buffer; a window without a buffer gets nothing.
inline void write_character(StringElement& window, char character) {
  char* buffer = window.string;
  if (buffer == nullptr) return;
  wsprintfA(buffer, "%c", character);
}

// The value callback of a window bound to a NUMBER variable: the double itself.
template <int = 0>
double HOST_ABI number_value(SourceVariable* source) {
  return source->value.number;
}

// The knob frame callback of each packed digit: the digit itself is the frame.
inline constexpr VariableCallback DIGIT_FRAMES[4] = {digit1_frame, digit2_frame, digit3_frame, digit4_frame};

template <const auto& LAYOUT, auto& RECORDS, typename... OWN>
struct Routines {
  // Window W's text callback: its character of its control's text, written
  // into the host's buffer; the value is handed back unchanged. A readout
  // with knobs catches its copy up in its first window.
  template <size_t W>
  static double HOST_ABI text(double value) {
    constexpr Origin at = origin_of<LAYOUT>(Part::WINDOW, W);
    constexpr Control c = LAYOUT.controls[at.control];
    constexpr TextRoutine own = own_text<at.control, OWN...>();
    constexpr bool catches_up = keeps_a_copy(c) && at.index == 0;
    using Value = Readout<LAYOUT, at.control>;
    StringElement& window = RECORDS.windows[W];
    if constexpr (catches_up) Value::copy = low_word_of(value);
    if constexpr (own != nullptr) {
      write_character(window, character_of(own(value), at.index));
    } else if constexpr (c.kind == ControlKind::LABEL) {
      write_character(window, c.texts.of[0][at.index]);
    } else if constexpr (c.kind == ControlKind::TEXT) {
      constexpr const TextTable& table = TABLE<at.control>;
      const uint32_t index = low_word_of(value);
      write_character(window, index < text_count(table) ? character_of(table.of[index], at.index) : NO_CHARACTER);
    } else if constexpr (c.fixed[at.index] != nullptr) {
      write_fixed_text(window, c.fixed[at.index]);
    } else if constexpr (is_packed(c)) {
      constexpr Digit digit = packed_digit(FORM<at.control>, digit_of_window(c, at.index));
      write_digit_text(window, catches_up ? Value::copy : low_word_of(value), digit);
    } else if constexpr (shows_a_double(c)) {
      constexpr NumberForm form = FORM<at.control>;
      constexpr int32_t j = number_window(c, at.index);
      int32_t number = 0;
      const bool known = number_of_double(form, value, number);
      write_character(window, known ? readout_character(form, number, j) : out_of_range_character(form, j));
    } else {
      constexpr NumberForm form = FORM<at.control>;
      constexpr int32_t j = number_window(c, at.index);
      write_character(window, readout_character(form, int32_t(low_word_of(value)), j));
    }
    return value;
  }

  // Knob K's frame callback: the frame for its readout's host value.
  template <size_t K>
  static double HOST_ABI frame(SourceVariable* source) {
    return frame_of<K>(source->value.words.low);
  }

  // Knob K's frame for the host value `word`: the gauge's own (OwnFrame), or
  // the digit of its window, 0 to 15.
  template <size_t K>
  [[gnu::always_inline]] static constexpr double frame_of(uint32_t word) {
    constexpr Origin at = origin_of<LAYOUT>(Part::KNOB, K);
    constexpr Control c = LAYOUT.controls[at.control];
    constexpr FrameRoutine own = own_frame<at.control, OWN...>();
    if constexpr (own != nullptr) {
      return static_cast<double>(own(word, at.index));
    } else {
      constexpr NumberForm form = FORM<at.control>;
      constexpr int32_t digit = digit_of_window(c, c.knobs[at.index].window);
      return static_cast<double>(digit_in(form, word, digit));
    }
  }

  // Knob K's handler: one step of the value, then the whole value sent. The
  // host's two arguments are not used.
  template <size_t K, Turn T>
  static int32_t HOST_ABI turn(uint32_t, uint32_t) {
    constexpr Origin at = origin_of<LAYOUT>(Part::KNOB, K);
    constexpr Control c = LAYOUT.controls[at.control];
    constexpr NumberForm form = FORM<at.control>;
    constexpr int32_t digit = digit_of_window(c, c.knobs[at.index].window);
    constexpr int32_t step = c.knobs[at.index].step;
    using Value = Readout<LAYOUT, at.control>;
    return Value::send(stepped_at(form, Value::copy, digit, step, T));
  }

  // Button B's handler: a toggle reads its variable now and sends the other
  // of 0 and 1; a push button sends its value.
  template <size_t B>
  static int32_t HOST_ABI press(uint32_t, uint32_t) {
    constexpr Origin at = origin_of<LAYOUT>(Part::BUTTON, B);
    constexpr Control c = LAYOUT.controls[at.control];
    if constexpr (c.kind == ControlKind::TOGGLE) {
      SourceVariable& source = RECORDS.sources[first_of<LAYOUT>(Part::SOURCE, at.control)];
      read_variable(&source);
      send_event(c.event.event->id, is_on(source) ? 0u : 1u);
    } else {
      send_event(c.event.event->id, c.sent);
    }
    return HANDLED;
  }

  // Button B's handler: the gauge's own (OwnClick), or press<B>.
  template <size_t B>
  static constexpr MouseHandler click() {
    constexpr MouseHandler own = own_click<origin_of<LAYOUT>(Part::BUTTON, B).control, OWN...>();
    if constexpr (own != nullptr) {
      return own;
    } else {
      return &press<B>;
    }
  }

  // Knob K's two handlers: the gauge's own (OwnKnob), or turn<K, ...>.
  template <size_t K>
  static constexpr KnobHandlers halves() {
    constexpr Origin at = origin_of<LAYOUT>(Part::KNOB, K);
    constexpr KnobHandlers own = own_knob<at.control, at.index, OWN...>();
    if constexpr (own.down != nullptr) {
      return own;
    } else {
      return {.down = &turn<K, Turn::DOWN>, .up = &turn<K, Turn::UP>};
    }
  }

 private:
  // A digit readout's number form (worked out at build time; only its numbers reach the module).
  template <size_t CONTROL>
  static constexpr NumberForm FORM = number_form(LAYOUT.controls[CONTROL]);

  // A text readout's table, once in the module for all its windows.
  template <size_t CONTROL>
  static constexpr TextTable TABLE = LAYOUT.controls[CONTROL].texts;

  static constexpr size_t text_count(const TextTable& table) {
    size_t n = 0;
    while (n < MAX_TEXTS && table.of[n] != nullptr) ++n;
    return n;
  }
};

// The steps in front of the gauge routines, for the variables the lamps and
// toggles read themselves: bound before every install, and each lamp
// settled before every update.
template <const auto& LAYOUT, auto& RECORDS>
struct Variables {
  static void bind() {
    for (size_t s = 0; s < ControlCounts<LAYOUT>::sources; ++s) bind_variable(&RECORDS.sources[s]);
  }

  // Each lamp shown while its variable is not zero.
  static void settle() { settle_lamps(std::make_index_sequence<ControlCounts<LAYOUT>::lamps>()); }

 private:
  template <size_t... L>
  [[gnu::always_inline]] static void settle_lamps(std::index_sequence<L...>) {
    (settle_lamp<L>(), ...);
  }
  template <size_t L>
  [[gnu::always_inline]] static void settle_lamp() {
    constexpr Origin at = origin_of<LAYOUT>(Part::LAMP, L);
    SourceVariable& source = RECORDS.sources[first_of<LAYOUT>(Part::SOURCE, at.control)];
    read_variable(&source);
    uint32_t& flags = RECORDS.lamps[L].header.draw_flags;
    if (is_on(source)) {
      flags &= ~HIDDEN;
    } else {
      flags |= HIDDEN;
    }
  }
};

// N routines of one kind, as a table the record maker reads (a spare null
// entry keeps the table whole when N is 0).
template <typename T, size_t N>
struct RoutineTable {
  T of[N + 1];
};

// A button's area carries the code of a knob's increasing half: a click on it acts.
inline constexpr int32_t STYLE_BUTTON = STYLE_KNOB_RIGHT;

// The GaugeHeader's name is the module's file name less ".gau" (the build
// defines GAUGE_MODULE_NAME for every module); a layout naming another stops
// the build with both names in the message.
template <GaugeName IN_LAYOUT, GaugeName MODULE_FILE>
consteval bool gauge_name_is_the_module_file_name() {
  static_assert(same_text(IN_LAYOUT.text, MODULE_FILE.text),
                "the layout's name must be the module's file name less \".gau\"");
  return true;
}

// Every record of the gauge LAYOUT states, for the block RECORDS (the
// variable this initialises); OWN any parts of the gauge's own (OwnText,
// OwnClick, OwnFrame, OwnKnob, OwnElement, OwnArea).
template <const auto& LAYOUT, auto& RECORDS, typename... OWN>
constexpr ControlRecords<LAYOUT, OWN...> control_records() {
  static_assert(check_controls<LAYOUT>());
  static_assert((own_routine_fits<LAYOUT, OWN>() && ... && true));
  static_assert(gauge_name_is_the_module_file_name<LAYOUT.name, GAUGE_MODULE_NAME>());
  using Counts = ControlCounts<LAYOUT, OWN...>;
  using Made = Routines<LAYOUT, RECORDS, OWN...>;
  using Records = ControlRecords<LAYOUT, OWN...>;
  constexpr auto texts = []<size_t... W>(std::index_sequence<W...>) {
    return RoutineTable<StringCallback, sizeof...(W)>{.of = {&Made::template text<W>...}};
  }(std::make_index_sequence<Counts::windows>());
  constexpr auto halves = []<size_t... K>(std::index_sequence<K...>) {
    return RoutineTable<KnobHandlers, sizeof...(K)>{.of = {Made::template halves<K>()...}};
  }(std::make_index_sequence<Counts::knobs>());
  constexpr auto presses = []<size_t... B>(std::index_sequence<B...>) {
    return RoutineTable<MouseHandler, sizeof...(B)>{.of = {Made::template click<B>()...}};
  }(std::make_index_sequence<Counts::buttons>());
  // A knob of packed digits shows its digit through the framework's shared
  // frame routine of that digit; any other knob through its own.
  constexpr auto frames = []<size_t... K>(std::index_sequence<K...>) {
    [[maybe_unused]] auto frame = []<size_t N>() -> VariableCallback {
      constexpr Origin at = origin_of<LAYOUT>(Part::KNOB, N);
      constexpr Control c = LAYOUT.controls[at.control];
      if constexpr (is_packed(c) && own_frame<at.control, OWN...>() == nullptr) {
        return DIGIT_FRAMES[packed_digit(number_form(c), digit_of_window(c, c.knobs[at.index].window))];
      } else {
        return &Made::template frame<N>;
      }
    };
    return RoutineTable<VariableCallback, sizeof...(K)>{.of = {frame.template operator()<K>()...}};
  }(std::make_index_sequence<Counts::knobs>());
  constexpr auto own_areas = [] {
    RoutineTable<MouseArea, Counts::own_areas> table{};
    size_t n = 0;
    ((OWN::area != nullptr ? (table.of[n++] = *OWN::area, 0) : 0), ...);
    return table;
  }();
  constexpr auto own_elements = [] {
    RoutineTable<ElementHeader*, Counts::own_elements> table{};
    size_t n = 0;
    ((OWN::element != nullptr ? (table.of[n++] = OWN::element, 0) : 0), ...);
    return table;
  }();
  constexpr auto& layout = LAYOUT;
  Records& self = RECORDS;

  Records made{};
  made.header = gauge_header_named(GAUGE_MODULE_NAME, self.root_elements);
  made.attributes = STANDARD_ATTRIBUTES;
  made.root_elements = element_list(self.background);
  made.background = static_image({
      .gauge = &self.header,
      .bitmap_id = BITMAP_BACKGROUND,
      .position = {.x = 0, .y = 0},
      .draw_flags = DRAW_BACKGROUND,
      .next_elements = self.background_elements,
  });

  size_t window = 0, knob = 0, lamp = 0, source = 0, button = 0;
  MouseArea* area = made.mouse_areas.records;
  *area++ = parent_area(layout.parent_host_code);
  for (const Control& c : layout.controls) {
    const uint32_t token = c.variable.variable != nullptr ? c.variable.variable->token : TOKEN_NONE;
    for (int32_t i = 0, k = 0; i < windows_of(c); ++i, ++window) {
      ElementListRef below = nullptr;
      if (k < knob_count(c) && c.knobs[k].window == i) {
        const Knob& under = c.knobs[k++];
        if constexpr (Counts::knobs > 0) {
          made.knobs[knob] = knob_icon({
              .gauge = &self.header,
              .attributes = &self.attributes,
              .position = {.x = under.box.x, .y = under.box.y},
              .token = token,
              .frame = frames.of[knob],
          });
          made.knob_lists[knob] = element_list(self.knobs[knob]);
          below = self.knob_lists[knob];
        }
        const KnobHalves turned = halves_of(under);
        *area++ = knob_half(turned.down, STYLE_KNOB_LEFT, halves.of[knob].down);
        *area++ = knob_half(turned.up, STYLE_KNOB_RIGHT, halves.of[knob].up);
        ++knob;
      }
      const Box box = window_box(c.windows, i);
      if constexpr (Counts::windows > 0) {
        made.windows[window] = text_window({
            .gauge = &self.header,
            .attributes = &self.attributes,
            .position = {.x = box.x, .y = box.y},
            .width = box.width,
            .height = box.height,
            .token = token,
            .text = texts.of[window],
            .next_elements = below,
        });
        if (shows_a_double(c)) made.windows[window].source_callbacks[0] = number_value<>;
        made.background_elements.entries[window] = &self.windows[window].header;
      }
    }
    if (is_button(c)) {
      if constexpr (Counts::sources > 0)
        if (c.kind == ControlKind::TOGGLE) made.sources[source++] = source_bound_to(token);
      *area++ = knob_half(c.box, STYLE_BUTTON, presses.of[button++]);
    }
    if (c.kind == ControlKind::LAMP) {
      if constexpr (Counts::lamps > 0) {
        made.sources[source++] = source_bound_to(token);
        // Shown until the first gauge_update; Variables::settle owns its HIDDEN bit after that.
        made.lamps[lamp] = static_image({
            .gauge = &self.header,
            .bitmap_id = lamp_bitmap(int32_t(lamp)),
            .position = {.x = c.box.x, .y = c.box.y},
            .draw_flags = DRAW_TEXT,
            .next_elements = nullptr,
        });
        made.background_elements.entries[Counts::windows + lamp] = &self.lamps[lamp].header;
        ++lamp;
      }
      if (c.event.event != nullptr) *area++ = event_area(c.box, STYLE_LAMP, c.event.event->id);
    }
  }
  for (size_t e = 0; e < Counts::own_elements; ++e)
    made.background_elements.entries[Counts::windows + Counts::lamps + e] = own_elements.of[e];
  made.background_elements.entries[Counts::windows + Counts::lamps + Counts::own_elements] = nullptr;
  for (size_t a = 0; a < Counts::own_areas; ++a) *area++ = own_areas.of[a];
  *area++ = END_AREA;
  *area++ = TRAILING_AREA;
  return made;
}

// What the framework's gauge routines need: the header, the root, the mouse
// areas, and the steps of the lamps and toggles when the gauge has any.
template <const auto& LAYOUT, auto& RECORDS>
constexpr Panel control_panel() {
  Panel made = {
      .header = &RECORDS.header,
      .root = &RECORDS.background,
      .mouse_areas = RECORDS.mouse_areas,
      .before_install = nullptr,
      .before_update = nullptr,
  };
  if constexpr (ControlCounts<LAYOUT>::sources > 0) made.before_install = Variables<LAYOUT, RECORDS>::bind;
  if constexpr (ControlCounts<LAYOUT>::lamps > 0) made.before_update = Variables<LAYOUT, RECORDS>::settle;
  return made;
}

}  // namespace kit
