// A whole gauge module from its layout (panel_layout.h): every record the host
// reads, and the routines they name, made by the framework. A gauge module
// then holds its decisions and the few routines that are truly its own:
//
//   GAUGE_DATA uint32_t value_copy = 0;  // the module's copy of the host's value
//   GAUGE_DATA DigitRecords<LAYOUT> records = digit_records<LAYOUT, value_copy, records>();
//   GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
//   GAUGE_DATA const Panel panel = digit_panel<records>();
//
// From the layout come the element tree (background > windows > knobs, then
// the lamp), the mouse areas (parent, each knob's down and up half, the
// lamp's), the GaugeHeader and the Panel. Each window's text callback and
// each knob half's handler is a routine of its own in the module, generated
// here for its window and digit (DigitRoutines). A gauge that does something
// else on a knob passes its own handlers for that knob's digit (OwnKnob).
// The layout is checked when the module is built, and so is its name against
// the module's file name.
#pragma once

#include <utility>

#include "digit_knobs.h"
#include "host_services.h"
#include "record_makers.h"

// Where a record of the block starts: one of 32 bytes or more on a 32-byte
// boundary, as the compiler places such a record standing alone.
template <typename T>
inline constexpr size_t PLACEMENT = sizeof(T) >= 32 ? 32 : alignof(T);

// N records of one kind side by side, each placed as above, and nothing
// after the last one: the next record may start right where it ends. (Its
// records are private, which also keeps the compiler from treating the row
// as plain old data, whose end padding no other member may use.)
template <typename T, size_t N>
class RecordRow {
 public:
  constexpr T& operator[](size_t i) { return i + 1 == N ? last_ : before_last_[i].record; }

 private:
  struct alignas(PLACEMENT<T>) Padded {
    T record;
  };
  Padded before_last_[N - 1];
  alignas(PLACEMENT<T>) T last_;
};
template <typename T>
class RecordRow<T, 1> {
 public:
  constexpr T& operator[](size_t) { return last_; }

 private:
  alignas(PLACEMENT<T>) T last_;
};
template <typename T>
class RecordRow<T, 0> {};

// A record only some gauges have: empty, and taking no room, when absent.
template <typename T, bool PRESENT>
struct Optional {};
template <typename T>
struct Optional<T, true> {
  alignas(PLACEMENT<T>) T record;
};

// The records of one gauge in one block, in the order the shipped modules'
// images have always held them, so that a module's records keep their
// addresses from build to build and release to release: header, mouse areas,
// knobs and windows (each the last one first), the lamp, background, element
// lists, attribute block.
template <size_t WINDOWS, size_t KNOBS, bool LAMP, size_t AREAS>
struct DigitRecordBlock {
  static constexpr size_t window_count = WINDOWS;
  static constexpr size_t knob_count = KNOBS;
  static constexpr bool has_lamp = LAMP;

  alignas(PLACEMENT<GaugeHeader>) GaugeHeader header;
  alignas(PLACEMENT<MouseAreaList<AREAS>>) MouseAreaList<AREAS> mouse_areas;
  [[no_unique_address]] RecordRow<IconElement, KNOBS> knobs;
  [[no_unique_address]] RecordRow<StringElement, WINDOWS> windows;
  [[no_unique_address]] Optional<SourceVariable, LAMP> lamp_source;  // stands alone: bound and read before install and update
  [[no_unique_address]] Optional<StaticImageElement, LAMP> lamp;
  alignas(PLACEMENT<StaticImageElement>) StaticImageElement background;
  [[no_unique_address]] RecordRow<ElementListOf<1>, KNOBS> knob_lists;  // each knob's window lists its knob
  ElementListOf<WINDOWS + LAMP> background_elements;
  ElementListOf<1> root_elements;
  alignas(PLACEMENT<AttributeBlock>) AttributeBlock attributes;

  // Window i and knob k counted from the left, as the layout lists them.
  constexpr StringElement& window(size_t i) { return windows[WINDOWS - 1 - i]; }
  constexpr IconElement& knob(size_t k) { return knobs[KNOBS - 1 - k]; }
  constexpr ElementListOf<1>& knob_list(size_t k) { return knob_lists[KNOBS - 1 - k]; }
};

// The record block of a layout.
template <const auto& LAYOUT>
using DigitRecords =
    DigitRecordBlock<WINDOW_COUNT<LAYOUT>, knob_count(LAYOUT), has_lamp(LAYOUT.lamp),
                     2 * knob_count(LAYOUT) + (has_lamp(LAYOUT.lamp) && LAYOUT.lamp.event != NO_EVENT ? 1 : 0)>;

// The handlers of one knob, given by a gauge in place of the framework's
// turn-down and turn-up handlers for that knob's digit: DOWN on the left
// half, UP on the right.
struct KnobHandlers {
  Digit digit;
  MouseHandler down;
  MouseHandler up;
};
template <Digit D, MouseHandler DOWN, MouseHandler UP>
struct OwnKnob {
  static constexpr KnobHandlers handlers = {.digit = D, .down = DOWN, .up = UP};
};

// The routines the records of a gauge name, generated per window and digit.
// COPY is the module's copy of the host's value, RECORDS the gauge's records.
template <const auto& LAYOUT, uint32_t& COPY, auto& RECORDS>
struct DigitRoutines {
  static constexpr DigitKnobs VALUE = {.copy = &COPY, .event = LAYOUT.event, .largest = LAYOUT.largest_digit};

  // A window's text callback: its digit's character (a fixed text when the
  // layout gives one), written into the host's buffer; the value is handed
  // back unchanged. The host refreshes the first window first, so the first
  // window's callback is where the module's copy catches up.
  template <size_t I>
  static double HOST_ABI text(double value) {
    constexpr Window window = LAYOUT.windows[I];
    StringElement& element = RECORDS.window(I);
    if constexpr (I == 0) VALUE.catch_up(value);
    if constexpr (window.text != nullptr) {
      write_fixed_text(element, window.text);
    } else {
      write_digit_text(element, I == 0 ? COPY : low_word_of(value), window.digit);
    }
    return value;
  }

  // A knob half's handler: one step of its digit, then the whole value sent.
  // The host's two arguments are not used.
  template <Digit D, Turn T>
  static int32_t HOST_ABI turn(uint32_t, uint32_t) {
    return VALUE.turn(D, T);
  }
};

// The lamp's two steps in front of the gauge routines: bound before every
// install, settled before every update.
template <auto& RECORDS>
struct LampSteps {
  static void bind() { bind_variable(&RECORDS.lamp_source.record); }

  static void settle() {
    SourceVariable& source = RECORDS.lamp_source.record;
    read_variable(&source);
    // "Less or greater" is false for +0, -0 and NaN, so all three hide the
    // lamp. The quiet form raises no invalid-operation flag on a NaN.
    const bool lit = __builtin_islessgreater(source.value.number, 0.0);
    uint32_t& flags = RECORDS.lamp.record.header.draw_flags;
    if (lit) {
      flags &= ~HIDDEN;
    } else {
      flags |= HIDDEN;
    }
  }
};

// The GaugeHeader's name is the module's file name less ".gau" (the build
// defines GAUGE_MODULE_NAME for every module); a layout naming another stops
// the build with both names in the message.
template <GaugeName IN_LAYOUT, GaugeName MODULE_FILE>
consteval bool gauge_name_is_the_module_file_name() {
  static_assert(same_text(IN_LAYOUT.text, MODULE_FILE.text),
                "the layout's name must be the module's file name less \".gau\"");
  return true;
}

template <size_t N>
struct TextCallbacks {
  StringCallback of[N];
};

// The knob frame callback of each digit: the digit itself is the frame.
inline constexpr VariableCallback DIGIT_FRAMES[4] = {digit1_frame, digit2_frame, digit3_frame, digit4_frame};

template <size_t N>
constexpr bool has_knob_of_digit(const GaugeLayout<N>& layout, Digit digit) {
  for (const Window& window : layout.windows)
    if (has_knob(window) && window.text == nullptr && window.digit == digit) return true;
  return false;
}

// Every record of the gauge LAYOUT states, for the block RECORDS (the
// variable this initialises); COPY is the module's copy of the host's value,
// OWN any knobs with handlers of the gauge's own (OwnKnob).
template <const auto& LAYOUT, uint32_t& COPY, auto& RECORDS, typename... OWN>
constexpr DigitRecords<LAYOUT> digit_records() {
  static_assert(check_layout<LAYOUT>());
  static_assert(gauge_name_is_the_module_file_name<LAYOUT.name, GAUGE_MODULE_NAME>());
  static_assert((has_knob_of_digit(LAYOUT, OWN::handlers.digit) && ...),
                "a knob given its own handlers (OwnKnob) is a knob of the layout: name its digit");
  using Records = DigitRecords<LAYOUT>;
  using Routines = DigitRoutines<LAYOUT, COPY, RECORDS>;
  constexpr size_t WINDOWS = Records::window_count;
  constexpr auto& layout = LAYOUT;
  Records& self = RECORDS;

  // Each window's text callback, and each digit's two handlers.
  constexpr auto texts = []<size_t... I>(std::index_sequence<I...>) {
    return TextCallbacks<WINDOWS>{.of = {&Routines::template text<I>...}};
  }(std::make_index_sequence<WINDOWS>());
  constexpr auto handlers = [](Digit digit) {
    constexpr KnobHandlers own[] = {KnobHandlers{.digit = DIGIT_1, .down = nullptr, .up = nullptr}, OWN::handlers...};
    for (const KnobHandlers& given : own)
      if (given.down != nullptr && given.digit == digit) return given;
    constexpr KnobHandlers turning[] = {
        {DIGIT_1, &Routines::template turn<DIGIT_1, Turn::DOWN>, &Routines::template turn<DIGIT_1, Turn::UP>},
        {DIGIT_2, &Routines::template turn<DIGIT_2, Turn::DOWN>, &Routines::template turn<DIGIT_2, Turn::UP>},
        {DIGIT_3, &Routines::template turn<DIGIT_3, Turn::DOWN>, &Routines::template turn<DIGIT_3, Turn::UP>},
        {DIGIT_4, &Routines::template turn<DIGIT_4, Turn::DOWN>, &Routines::template turn<DIGIT_4, Turn::UP>},
    };
    return turning[digit];
  };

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

  size_t knob = 0;
  MouseArea* area = made.mouse_areas.records;
  *area++ = parent_area(layout.parent_host_code);
  for (size_t i = 0; i < WINDOWS; ++i) {
    const Window& window = layout.windows[i];
    made.background_elements.entries[i] = &self.window(i).header;
    ElementListRef below = nullptr;
    if (has_knob(window)) {
      made.knob(knob) = knob_icon({
          .gauge = &self.header,
          .attributes = &self.attributes,
          .position = {.x = window.knob.x, .y = window.knob.y},
          .token = layout.token,
          .frame = DIGIT_FRAMES[window.digit],
      });
      made.knob_list(knob) = element_list(self.knob(knob));
      below = self.knob_list(knob);
      const KnobHandlers halves = handlers(window.digit);
      *area++ = knob_half(window.halves.down, STYLE_KNOB_LEFT, halves.down);
      *area++ = knob_half(window.halves.up, STYLE_KNOB_RIGHT, halves.up);
      ++knob;
    }
    made.window(i) = text_window({
        .gauge = &self.header,
        .attributes = &self.attributes,
        .position = {.x = window.box.x, .y = window.box.y},
        .width = window.box.width,
        .height = window.box.height,
        .token = layout.token,
        .text = texts.of[i],
        .next_elements = below,
    });
  }
  if constexpr (Records::has_lamp) {
    made.lamp_source.record = source_bound_to(layout.lamp.token);
    // Shown until the first gauge_update; LampSteps::settle owns its HIDDEN bit after that.
    made.lamp.record = static_image({
        .gauge = &self.header,
        .bitmap_id = BITMAP_LAMP,
        .position = {.x = layout.lamp.box.x, .y = layout.lamp.box.y},
        .draw_flags = DRAW_TEXT,
        .next_elements = nullptr,
    });
    made.background_elements.entries[WINDOWS] = &self.lamp.record.header;
    if (layout.lamp.event != NO_EVENT) *area++ = event_area(layout.lamp.box, STYLE_LAMP, layout.lamp.event);
  }
  made.background_elements.entries[WINDOWS + Records::has_lamp] = nullptr;
  *area++ = END_AREA;
  *area++ = TRAILING_AREA;
  return made;
}

// What the framework's gauge routines need: the header, the root, the mouse
// areas, and the lamp's steps when the gauge has a lamp.
template <auto& RECORDS>
constexpr Panel digit_panel() {
  if constexpr (RECORDS.has_lamp) {
    return {
        .header = &RECORDS.header,
        .root = &RECORDS.background,
        .mouse_areas = RECORDS.mouse_areas,
        .before_install = LampSteps<RECORDS>::bind,
        .before_update = LampSteps<RECORDS>::settle,
    };
  } else {
    return {
        .header = &RECORDS.header,
        .root = &RECORDS.background,
        .mouse_areas = RECORDS.mouse_areas,
        .before_install = nullptr,
        .before_update = nullptr,
    };
  }
}
