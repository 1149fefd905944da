// The art's side of a layout of controls (panel_controls.h): a gauge's
// bitmaps and preview put together from its layout and the pictures it
// draws, and its host declaration written from the variables and events its
// controls name. A gauge's art.cpp includes this and its layout, draws its
// background, its knob and its lamps, and the layout places everything else.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "canvas.h"
#include "gauge_art.h"
#include "layout_art.h"
#include "panel_controls.h"
#include "preview.h"

namespace art {

// What a gauge of controls draws itself.
struct ControlPictures {
  std::function<IndexedImage()> background;
  std::function<IndexedImage(int frame)> knob = {};   // frame k: the knob showing digit k
  int knob_frames = 10;                               // frames 0 to knob_frames - 1
  std::function<IndexedImage(int lamp)> lamp = {};    // lamp k of the layout (0 the first), lit
  // The host value each readout (each digit and text control, in layout
  // order) shows in the preview, as the host hands it over (a packed value as
  // its word, 0x1234); a readout left out shows its lowest value.
  std::vector<double> preview = {};
  double preview_digit_cap = 12;                      // the preview's characters, in pixels high
};

// Every text window of the layout, in drawing order: for painting the
// background under them.
template <size_t N>
std::vector<::Box> window_boxes(const kit::ControlLayout<N>& layout) {
  std::vector<::Box> boxes;
  for (const kit::Control& c : layout.controls)
    for (int32_t i = 0; i < kit::windows_of(c); ++i) boxes.push_back(kit::window_box(c.windows, i));
  return boxes;
}

// The character window i of a digit readout shows for the host value, as
// the module letters it.
inline char readout_window_character(const kit::Control& c, double value, int32_t i) {
  if (c.fixed[i] != nullptr) return c.fixed[i][0] == '\0' ? kit::BLANK : c.fixed[i][0];
  const kit::NumberForm form = kit::number_form(c);
  const int32_t j = kit::number_window(c, i);
  if (kit::shows_a_double(c)) {
    int32_t number = 0;
    return kit::number_of_double(form, value, number) ? kit::readout_character(form, number, j)
                                                     : kit::out_of_range_character(form, j);
  }
  const uint32_t word = uint32_t(int64_t(value));
  if (kit::is_packed(c)) {
    const uint32_t digit = kit::digit_in(form, word, kit::digit_of_window(c, i));
    return digit < 10 ? char('0' + digit) : kit::NO_CHARACTER;
  }
  return kit::readout_character(form, int32_t(word), j);
}

// The panel as the host shows it: every readout at the value given for the
// preview, or else at its lowest (a text readout its first text, unless the
// gauge words it itself), each knob at its digit, every lamp lit.
template <size_t N>
IndexedImage preview_of(const kit::ControlLayout<N>& layout, const ControlPictures& pictures) {
  std::vector<ShownDigit> shown;
  std::vector<std::pair<IndexedImage, std::pair<int, int>>> extras;
  int lamp = 0;
  size_t readout = 0;
  for (const kit::Control& c : layout.controls) {
    const bool is_readout = c.kind == kit::ControlKind::DIGITS || c.kind == kit::ControlKind::TEXT;
    const bool given = is_readout && readout < pictures.preview.size();
    double value = 0;
    if (given) {
      value = pictures.preview[readout];
    } else if (c.kind == kit::ControlKind::DIGITS) {
      value = kit::shows_a_double(c) ? double(c.value.lowest) : double(kit::word_of(kit::number_form(c), c.value.lowest));
      for (int32_t d = 0; kit::shows_a_double(c) && d < c.value.decimals; ++d) value /= 10;
    }
    readout += is_readout ? 1 : 0;
    const kit::NumberForm form = kit::number_form(c);
    for (int32_t i = 0, k = 0; i < kit::windows_of(c); ++i) {
      char character = ' ';
      ShownDigit window = {.text_box = corners(kit::window_box(c.windows, i)), .knob_x = 0, .knob_y = 0,
                           .frame = -1, .digit = ' '};
      if (c.kind == kit::ControlKind::DIGITS) {
        character = readout_window_character(c, value, i);
        if (k < kit::knob_count(c) && c.knobs[k].window == i) {
          const kit::Knob& knob = c.knobs[k++];
          window.knob_x = knob.box.x;
          window.knob_y = knob.box.y;
          window.frame = int(kit::digit_in(form, uint32_t(int64_t(value)), kit::digit_of_window(c, i)));
        }
      } else if (c.kind == kit::ControlKind::TEXT && given) {
        const size_t index = size_t(int64_t(value));
        const char* text = index < kit::MAX_TEXTS ? c.texts.of[index] : nullptr;
        character = text != nullptr ? kit::character_of(text, i) : kit::NO_CHARACTER;
      } else if (c.texts.of[0] != nullptr) {
        character = kit::character_of(c.texts.of[0], i);
      }
      window.digit = character;
      shown.push_back(window);
    }
    if (c.kind == kit::ControlKind::LAMP) extras.push_back({pictures.lamp(lamp++), {c.box.x, c.box.y}});
  }
  return preview_of(pictures.background(), shown, pictures.knob, pictures.preview_digit_cap, extras);
}

// What a digit readout's value model says of its variable, for the host
// declaration: its kind and the range its knobs keep to, each end as the
// value reads (packed digits by their digits: 0x1750 reads 1750).
inline std::string value_of_readout(const kit::Control& c) {
  const kit::NumberForm f = kit::number_form(c);
  auto reads = [&](int32_t number) {
    const uint32_t word = kit::word_of(f, number);
    if (f.encoding == kit::Encoding::INTEGER) return std::to_string(int32_t(word));
    uint64_t digits = 0;
    for (int shift = 28; shift >= 0; shift -= 4) digits = digits * 10 + ((word >> shift) & 0xF);
    return std::to_string(digits);
  };
  return std::string(", \"kind\": ") + (f.encoding == kit::Encoding::INTEGER ? "\"integer\"" : "\"digits\"") +
         ", \"lowest\": " + reads(f.lowest) + ", \"highest\": " + reads(f.highest);
}

// Whether a control reads its PACKED variable as a plain integer: a toggle's
// 0 or 1, a lamp's zero or not, a text table's index.
inline bool reads_an_integer(const kit::Control& c) {
  return c.kind == kit::ControlKind::TOGGLE || c.kind == kit::ControlKind::LAMP ||
         (c.kind == kit::ControlKind::TEXT && c.texts.of[0] != nullptr);
}

// The gauge's host declaration (NAME.gau.json): every variable and event its
// controls name, each once, in the order the controls first name them; a
// digit readout's variable with the kind and range of its value model, and
// one a control reads as a plain integer with that kind.
template <size_t N>
std::string declaration_of(const kit::ControlLayout<N>& layout) {
  std::vector<const Variable*> variables;
  std::vector<const Event*> events;
  for (const kit::Control& c : layout.controls) {
    add_declared(variables, c.variable.variable);
    if (c.event.event != nullptr) add_declared(variables, c.event.event->sets);
    add_declared(events, c.event.event);
  }
  std::vector<std::string> values(variables.size());
  for (const kit::Control& c : layout.controls)
    for (size_t i = 0; i < variables.size(); ++i)
      if (c.kind == kit::ControlKind::DIGITS && c.variable.variable->type == VariableType::PACKED &&
          variables[i] == c.variable.variable && values[i].empty())
        values[i] = value_of_readout(c);
  for (const kit::Control& c : layout.controls)
    for (size_t i = 0; i < variables.size(); ++i)
      if (reads_an_integer(c) && c.variable.variable->type == VariableType::PACKED &&
          variables[i] == c.variable.variable && values[i].empty())
        values[i] = ", \"kind\": \"integer\"";
  return declaration_json(variables, events, values);
}

// The names the layout gives the routines made for its parts, one part a
// line as the symbol map reads them ("window1 prefix", "knob2 digit2"); empty
// when it names none.
template <size_t N>
std::string routine_names_of(const kit::ControlLayout<N>& layout) {
  std::string lines;
  auto add = [&](const char* part, const char* const (&names)[kit::MAX_NAMED]) {
    for (size_t n = 0; n < kit::MAX_NAMED; ++n)
      if (names[n] != nullptr) lines += part + std::to_string(n + 1) + " " + names[n] + "\n";
  };
  add("window", layout.routines.windows);
  add("knob", layout.routines.knobs);
  add("button", layout.routines.buttons);
  return lines;
}

// The gauge's bitmaps, each with its resource id and file name (the
// background, the knob frames when it has knobs, each lamp), its preview,
// its host declaration and its routines' names.
template <size_t N>
GaugeArt control_panel_art(const kit::ControlLayout<N>& layout, const ControlPictures& pictures) {
  std::vector<Bitmap> bitmaps{{BITMAP_BACKGROUND, "background.bmp", pictures.background}};
  if (kit::knob_size(layout).width > 0)
    for (Bitmap& frame : knob_frames(pictures.knob_frames, pictures.knob)) bitmaps.push_back(std::move(frame));
  int lamp = 0;
  for (const kit::Control& c : layout.controls)
    if (c.kind == kit::ControlKind::LAMP) {
      bitmaps.push_back({lamp_bitmap(lamp), "lamp" + std::to_string(lamp) + ".bmp", [pictures, lamp] {
                           return pictures.lamp(lamp);
                         }});
      ++lamp;
    }
  return {.bitmaps = bitmaps,
          .preview = [layout, pictures] { return preview_of(layout, pictures); },
          .declaration = declaration_of(layout),
          .routine_names = routine_names_of(layout)};
}

}  // namespace art
