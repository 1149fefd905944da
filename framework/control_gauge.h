// A whole gauge module from a layout of controls (panel_controls.h): every
// record the host reads, and the routines they name, made by the framework.
// A gauge module then holds its decisions and the few routines that are
// truly its own:
//
//   GAUGE_DATA ControlRecords<ADF> records = control_records<ADF, records>();
//   GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
//   GAUGE_DATA const Panel panel = control_panel<ADF, records>();
//
// From the layout come the element tree (background > every window, each
// knob below its window; then the lamps), the mouse areas (parent, each
// knob's down and up half, each button, each lamp with an event), the
// GaugeHeader and the Panel. Each window's text callback, each knob's frame
// callback and each knob half's and button's handler is a routine of its
// own, generated here for its control. A gauge that words a value its own way
// gives its own text routine (OwnText); one that does something else on a
// click gives its own handler (OwnClick); one whose knobs show something other
// than their digit gives its own frame routine (OwnFrame). The framework still
// makes the records around them, and the build checks that each names a
// control of its kind.
#pragma once

#include <utility>

#include "digit_gauge.h"
#include "panel_controls.h"
#include "windows_text.h"

// A row of N records; empty, and taking no room, when N is 0.
template <typename T, size_t N>
struct Row {
  T at[N];
  constexpr T& operator[](size_t i) { return at[i]; }
};
template <typename T>
struct Row<T, 0> {
  constexpr T& operator[](size_t) = delete;
};

// ---- Counting what a layout makes.

template <const auto& LAYOUT>
constexpr size_t count_of(auto per_control) {
  size_t n = 0;
  for (const Control& c : LAYOUT.controls) n += size_t(per_control(c));
  return n;
}

template <const auto& LAYOUT>
struct ControlCounts {
  static constexpr size_t windows = count_of<LAYOUT>([](const Control& c) { return has_windows(c) ? c.windows.count : 0; });
  static constexpr size_t knobs = count_of<LAYOUT>([](const Control& c) { return knob_count(c); });
  static constexpr size_t lamps = count_of<LAYOUT>([](const Control& c) { return c.kind == ControlKind::LAMP; });
  static constexpr size_t sources = count_of<LAYOUT>([](const Control& c) { return reads_its_variable(c); });
  static constexpr size_t values = count_of<LAYOUT>([](const Control& c) { return c.kind == ControlKind::DIGITS; });
  static constexpr size_t buttons = count_of<LAYOUT>([](const Control& c) { return is_button(c); });
  static constexpr size_t areas = count_of<LAYOUT>([](const Control& c) {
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

enum class Part : uint8_t { WINDOW, KNOB, LAMP, SOURCE, VALUE, BUTTON };

template <const auto& LAYOUT>
constexpr Origin origin_of(Part part, size_t n) {
  for (size_t i = 0; i < sizeof(LAYOUT.controls) / sizeof(Control); ++i) {
    const Control& c = LAYOUT.controls[i];
    int32_t count = 0;
    switch (part) {
      case Part::WINDOW: count = has_windows(c) ? c.windows.count : 0; break;
      case Part::KNOB: count = knob_count(c); break;
      case Part::LAMP: count = c.kind == ControlKind::LAMP; break;
      case Part::SOURCE: count = reads_its_variable(c); break;
      case Part::VALUE: count = c.kind == ControlKind::DIGITS; break;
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

// The records of one gauge in one block: header, mouse areas, background,
// windows, knobs, lamps, the variables the lamps and toggles read, element
// lists, attribute block, and each digit readout's copy of its host value.
template <size_t WINDOWS, size_t KNOBS, size_t LAMPS, size_t SOURCES, size_t VALUES, size_t AREAS>
struct ControlRecordBlock {
  GaugeHeader header;
  MouseAreaList<AREAS> mouse_areas;
  StaticImageElement background;
  [[no_unique_address]] Row<StringElement, WINDOWS> windows;
  [[no_unique_address]] Row<IconElement, KNOBS> knobs;
  [[no_unique_address]] Row<ElementListOf<1>, KNOBS> knob_lists;  // each knob's window lists its knob
  [[no_unique_address]] Row<StaticImageElement, LAMPS> lamps;
  [[no_unique_address]] Row<SourceVariable, SOURCES> sources;  // bound at every install, read as needed
  ElementListOf<WINDOWS + LAMPS> background_elements;
  ElementListOf<1> root_elements;
  AttributeBlock attributes;
  [[no_unique_address]] Row<uint32_t, VALUES> values;  // 0 at load; a readout's first window catches up
};

template <const auto& LAYOUT>
using ControlRecords =
    ControlRecordBlock<ControlCounts<LAYOUT>::windows, ControlCounts<LAYOUT>::knobs, ControlCounts<LAYOUT>::lamps,
                       ControlCounts<LAYOUT>::sources, ControlCounts<LAYOUT>::values, ControlCounts<LAYOUT>::areas>;

// ---- A gauge's own routines, in place of the framework's.

// A text readout's or digit readout's text, worded by the gauge: given the
// host's value as the host handed it, the text to spread over the control's
// windows, one character each (a shorter text leaves the rest blank).
using TextRoutine = const char* (*)(double value);

// A digit readout's knob frames, chosen by the gauge: given the readout's
// host value (its low word) and the knob's number within the control (0 the
// first), the frame the knob shows.
using FrameRoutine = int32_t (*)(uint32_t value, int32_t knob);

template <size_t CONTROL, TextRoutine ROUTINE>
struct OwnText {
  static constexpr size_t control = CONTROL;
  static constexpr TextRoutine text = ROUTINE;
  static constexpr MouseHandler click = nullptr;
  static constexpr FrameRoutine frame = nullptr;
};

// A button's click, handled by the gauge: the handler sends what it likes
// (send_event) and answers HANDLED.
template <size_t CONTROL, MouseHandler HANDLER>
struct OwnClick {
  static constexpr size_t control = CONTROL;
  static constexpr TextRoutine text = nullptr;
  static constexpr MouseHandler click = HANDLER;
  static constexpr FrameRoutine frame = nullptr;
};

template <size_t CONTROL, FrameRoutine ROUTINE>
struct OwnFrame {
  static constexpr size_t control = CONTROL;
  static constexpr TextRoutine text = nullptr;
  static constexpr MouseHandler click = nullptr;
  static constexpr FrameRoutine frame = ROUTINE;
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

// Why a routine of the gauge's own does not fit the control it names, or
// nullptr: a text routine needs a text or digit readout, a click handler a
// button, a frame routine a digit readout with knobs.
template <size_t N>
constexpr const char* own_routine_fault(const ControlLayout<N>& layout, size_t control, bool text, bool click,
                                        bool frame) {
  if (control >= N) return "the layout has no control of this number";
  const Control& c = layout.controls[control];
  if (text && c.kind != ControlKind::TEXT && c.kind != ControlKind::DIGITS)
    return "its own text routine needs a text or digit readout";
  if (click && !is_button(c)) return "its own click handler needs a toggle or push button";
  if (frame && !has_knobs(c)) return "its own frame routine needs a digit readout with knobs";
  return nullptr;
}

template <const auto& LAYOUT, typename OWN>
consteval bool own_routine_fits() {
  constexpr const char* fault = own_routine_fault(LAYOUT, OWN::control, OWN::text != nullptr, OWN::click != nullptr,
                                                  OWN::frame != nullptr);
  if constexpr (fault != nullptr) control_is_unsound<OWN::control + 1, Reason(fault)>();
  return true;
}

// ---- The routines the records name.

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

inline constexpr char NO_CHARACTER = '-';
inline constexpr char BLANK = ' ';

template <const auto& LAYOUT, auto& RECORDS, typename... OWN>
struct ControlRoutines {
  // Window W's text callback: its character of its control's text, written
  // into the host's buffer; the value is handed back unchanged. A digit
  // readout's first window is where its copy of the host value catches up
  // (the host refreshes windows in order, before any click uses the copy).
  template <size_t W>
  static double HOST_ABI text(double value) {
    constexpr Origin at = origin_of<LAYOUT>(Part::WINDOW, W);
    constexpr Control c = LAYOUT.controls[at.control];
    constexpr TextRoutine own = own_text<at.control, OWN...>();
    StringElement& window = RECORDS.windows[W];
    if constexpr (c.kind == ControlKind::DIGITS && at.index == 0)
      RECORDS.values[first_of<LAYOUT>(Part::VALUE, at.control)] = low_word_of(value);
    char character = BLANK;
    if constexpr (own != nullptr) {
      character = character_of(own(value), at.index);
    } else if constexpr (c.kind == ControlKind::LABEL) {
      character = c.texts.of[0][at.index];
    } else if constexpr (c.kind == ControlKind::TEXT) {
      constexpr const TextTable& table = TABLE<at.control>;
      const uint32_t index = low_word_of(value);
      character = index < text_count(table) ? character_of(table.of[index], at.index) : NO_CHARACTER;
    } else {
      const uint32_t digit = digit_in(c, low_word_of(value), at.index);
      character = digit < 10 ? char('0' + digit) : NO_CHARACTER;
    }
    write_character(window, character);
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
      return static_cast<double>(digit_in(c, word, c.knobs.from + at.index));
    }
  }

  // Knob K's handler: one step of the value, then the whole value sent. The
  // host's two arguments are not used.
  template <size_t K, Step S>
  static int32_t HOST_ABI turn(uint32_t, uint32_t) {
    constexpr Origin at = origin_of<LAYOUT>(Part::KNOB, K);
    constexpr Control c = LAYOUT.controls[at.control];
    uint32_t& copy = RECORDS.values[first_of<LAYOUT>(Part::VALUE, at.control)];
    copy = stepped(c, copy, c.knobs.from + at.index, S);
    send_event(c.event.event->id, copy);
    return HANDLED;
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

  // Every variable the lamps and toggles read, bound before each install.
  static void bind() {
    for (size_t s = 0; s < ControlCounts<LAYOUT>::sources; ++s) bind_variable(&RECORDS.sources[s]);
  }

  // Each lamp shown while its variable is not zero, settled before each update.
  static void settle() {
    settle_lamps(std::make_index_sequence<ControlCounts<LAYOUT>::lamps>());
  }

 private:
  // A text readout's table, once in the module for all its windows.
  template <size_t CONTROL>
  static constexpr TextTable TABLE = LAYOUT.controls[CONTROL].texts;

  static constexpr size_t text_count(const TextTable& table) {
    size_t n = 0;
    while (n < MAX_TEXTS && table.of[n] != nullptr) ++n;
    return n;
  }

  // Character i of a text, blank past its end.
  static char character_of(const char* text, int32_t i) {
    for (int32_t j = 0; j < i; ++j)
      if (text[j] == '\0') return BLANK;
    return text[i] == '\0' ? BLANK : text[i];
  }

  // "Less or greater" is false for +0, -0 and NaN, so all three are off. The
  // quiet form raises no invalid-operation flag on a NaN.
  static bool is_on(const SourceVariable& source) { return __builtin_islessgreater(source.value.number, 0.0); }

  template <size_t... L>
  static void settle_lamps(std::index_sequence<L...>) {
    (settle_lamp<L>(), ...);
  }
  template <size_t L>
  static void settle_lamp() {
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

// Every record of the gauge LAYOUT states, for the block RECORDS (the
// variable this initialises); OWN any routines of the gauge's own (OwnText,
// OwnClick, OwnFrame).
template <const auto& LAYOUT, auto& RECORDS, typename... OWN>
constexpr ControlRecords<LAYOUT> control_records() {
  static_assert(check_controls<LAYOUT>());
  static_assert((own_routine_fits<LAYOUT, OWN>() && ... && true));
  static_assert(gauge_name_is_the_module_file_name<LAYOUT.name, GAUGE_MODULE_NAME>());
  using Counts = ControlCounts<LAYOUT>;
  using Routines = ControlRoutines<LAYOUT, RECORDS, OWN...>;
  using Records = ControlRecords<LAYOUT>;
  constexpr auto texts = []<size_t... W>(std::index_sequence<W...>) {
    return RoutineTable<StringCallback, sizeof...(W)>{.of = {&Routines::template text<W>...}};
  }(std::make_index_sequence<Counts::windows>());
  constexpr auto frames = []<size_t... K>(std::index_sequence<K...>) {
    return RoutineTable<VariableCallback, sizeof...(K)>{.of = {&Routines::template frame<K>...}};
  }(std::make_index_sequence<Counts::knobs>());
  constexpr auto downs = []<size_t... K>(std::index_sequence<K...>) {
    return RoutineTable<MouseHandler, sizeof...(K)>{.of = {&Routines::template turn<K, Step::DOWN>...}};
  }(std::make_index_sequence<Counts::knobs>());
  constexpr auto ups = []<size_t... K>(std::index_sequence<K...>) {
    return RoutineTable<MouseHandler, sizeof...(K)>{.of = {&Routines::template turn<K, Step::UP>...}};
  }(std::make_index_sequence<Counts::knobs>());
  constexpr auto presses = []<size_t... B>(std::index_sequence<B...>) {
    return RoutineTable<MouseHandler, sizeof...(B)>{.of = {Routines::template click<B>()...}};
  }(std::make_index_sequence<Counts::buttons>());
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
    for (int32_t i = 0; has_windows(c) && i < c.windows.count; ++i, ++window) {
      ElementListRef below = nullptr;
      if (has_knobs(c) && i >= c.knobs.from) {
        const Box box = knob_box(c, i - c.knobs.from);
        if constexpr (Counts::knobs > 0) {
          made.knobs[knob] = knob_icon({
              .gauge = &self.header,
              .attributes = &self.attributes,
              .position = {.x = box.x, .y = box.y},
              .token = token,
              .frame = frames.of[knob],
          });
          made.knob_lists[knob] = element_list(self.knobs[knob]);
          below = self.knob_lists[knob];
        }
        const KnobHalves halves = halves_of(box);
        *area++ = knob_half(halves.down, STYLE_KNOB_LEFT, downs.of[knob]);
        *area++ = knob_half(halves.up, STYLE_KNOB_RIGHT, ups.of[knob]);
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
        if (c.variable.variable != nullptr && c.variable.variable->type == VariableType::NUMBER)
          made.windows[window].source_callbacks[0] = number_value<>;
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
        // Shown until the first gauge_update; settle() owns its HIDDEN bit after that.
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
  made.background_elements.entries[Counts::windows + Counts::lamps] = nullptr;
  *area++ = END_AREA;
  *area++ = TRAILING_AREA;
  return made;
}

// What the framework's gauge routines need: the header, the root, the mouse
// areas, and the steps of the lamps and toggles when the gauge has any.
template <const auto& LAYOUT, auto& RECORDS, typename... OWN>
constexpr Panel control_panel() {
  using Routines = ControlRoutines<LAYOUT, RECORDS, OWN...>;
  Panel made = {
      .header = &RECORDS.header,
      .root = &RECORDS.background,
      .mouse_areas = RECORDS.mouse_areas,
      .before_install = nullptr,
      .before_update = nullptr,
  };
  if constexpr (ControlCounts<LAYOUT>::sources > 0) made.before_install = Routines::bind;
  if constexpr (ControlCounts<LAYOUT>::lamps > 0) made.before_update = Routines::settle;
  return made;
}
