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

namespace art {

// What a gauge of controls draws itself.
struct ControlPictures {
  std::function<IndexedImage()> background;
  std::function<IndexedImage(int frame)> knob = {};   // frame k: the knob showing digit k
  int knob_frames = 10;                               // frames 0 to knob_frames - 1
  std::function<IndexedImage(int lamp)> lamp = {};    // lamp k of the layout (0 the first), lit
  double preview_digit_cap = 12;                      // the preview's characters, in pixels high
};

// Every text window of the layout, in drawing order: for painting the
// background under them.
template <size_t N>
std::vector<::Box> window_boxes(const ControlLayout<N>& layout) {
  std::vector<::Box> boxes;
  for (const Control& c : layout.controls)
    for (int32_t i = 0; has_windows(c) && i < c.windows.count; ++i) boxes.push_back(window_box(c.windows, i));
  return boxes;
}

// The panel as the host shows it: every readout at its lowest value (a text
// readout its first text, unless the gauge words it itself), each knob at its
// digit, every lamp lit.
template <size_t N>
IndexedImage preview_of(const ControlLayout<N>& layout, const ControlPictures& pictures) {
  std::vector<ShownDigit> shown;
  std::vector<std::pair<IndexedImage, std::pair<int, int>>> extras;
  int lamp = 0;
  for (const Control& c : layout.controls) {
    for (int32_t i = 0; has_windows(c) && i < c.windows.count; ++i) {
      char character = ' ';
      int frame = -1;
      const ::Box knob = has_knobs(c) && i >= c.knobs.from ? knob_box(c, i - c.knobs.from) : NO_KNOB;
      if (c.kind == ControlKind::DIGITS) {
        const uint32_t digit = digit_in(c, word_of(c, c.value.lowest), i);
        character = char('0' + digit);
        if (has_knobs(c) && i >= c.knobs.from) frame = int(digit);
      } else if (c.texts.of[0] != nullptr) {
        const std::string text = c.texts.of[0];
        character = size_t(i) < text.size() ? text[size_t(i)] : ' ';
      }
      shown.push_back({.text_box = corners(window_box(c.windows, i)), .knob_x = knob.x, .knob_y = knob.y,
                       .frame = frame, .digit = character});
    }
    if (c.kind == ControlKind::LAMP) extras.push_back({pictures.lamp(lamp++), {c.box.x, c.box.y}});
  }
  return preview_of(pictures.background(), shown, pictures.knob, pictures.preview_digit_cap, extras);
}

// What a digit readout's value model says of its variable, for the host
// declaration: its kind and the range its knobs keep to, each end as the
// value reads (packed digits by their digits: 0x1750 reads 1750).
inline std::string value_of_readout(const Control& c) {
  auto reads = [&](int32_t number) {
    const uint32_t word = word_of(c, number);
    if (c.value.encoding == Encoding::INTEGER) return std::to_string(int32_t(word));
    uint64_t digits = 0;
    for (int shift = 28; shift >= 0; shift -= 4) digits = digits * 10 + ((word >> shift) & 0xF);
    return std::to_string(digits);
  };
  return std::string(", \"kind\": ") + (c.value.encoding == Encoding::INTEGER ? "\"integer\"" : "\"digits\"") +
         ", \"lowest\": " + reads(c.value.lowest) + ", \"highest\": " + reads(range_top(c));
}

// The gauge's host declaration (NAME.gau.json): every variable and event its
// controls name, each once, in the order the controls first name them; a
// digit readout's variable with the kind and range of its value model.
template <size_t N>
std::string declaration_of(const ControlLayout<N>& layout) {
  std::vector<const Variable*> variables;
  std::vector<const Event*> events;
  for (const Control& c : layout.controls) {
    add_declared(variables, c.variable.variable);
    if (c.event.event != nullptr) add_declared(variables, c.event.event->sets);
    add_declared(events, c.event.event);
  }
  std::vector<std::string> values(variables.size());
  for (const Control& c : layout.controls)
    for (size_t i = 0; i < variables.size(); ++i)
      if (c.kind == ControlKind::DIGITS && variables[i] == c.variable.variable && values[i].empty())
        values[i] = value_of_readout(c);
  return declaration_json(variables, events, values);
}

// The gauge's bitmaps, each with its resource id and file name (the
// background, the knob frames when it has knobs, each lamp), its preview and
// its host declaration.
template <size_t N>
GaugeArt control_panel_art(const ControlLayout<N>& layout, const ControlPictures& pictures) {
  std::vector<Bitmap> bitmaps{{BITMAP_BACKGROUND, "background.bmp", pictures.background}};
  if (knob_size(layout).width > 0)
    for (Bitmap& frame : knob_frames(pictures.knob_frames, pictures.knob)) bitmaps.push_back(std::move(frame));
  int lamp = 0;
  for (const Control& c : layout.controls)
    if (c.kind == ControlKind::LAMP) {
      bitmaps.push_back({lamp_bitmap(lamp), "lamp" + std::to_string(lamp) + ".bmp", [pictures, lamp] {
                           return pictures.lamp(lamp);
                         }});
      ++lamp;
    }
  return {.bitmaps = bitmaps,
          .preview = [layout, pictures] { return preview_of(layout, pictures); },
          .declaration = declaration_of(layout)};
}

}  // namespace art
