// The art's side of a gauge's layout (panel_layout.h): the layout's boxes in
// the art's corner form, and a gauge's bitmaps and preview put together from
// its layout and the pictures it draws. A gauge's art.cpp includes this and
// its layout, draws its background and its knob, and the layout places
// everything else.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "canvas.h"
#include "gauge_art.h"
#include "panel_layout.h"
#include "panel_parts.h"
#include "preview.h"

namespace art {

// A layout box as a pixel box, both corners inclusive.
inline Box corners(const ::Box& box) { return {box.x, box.y, box.x + box.width - 1, box.y + box.height - 1}; }

// A knob frame of the layout's knob size (knob_size(layout)).
inline IndexedImage slotted_knob_frame(::Size size, Rgb body, const SlottedKnob& knob, double slot_deg) {
  return slotted_knob_frame(size.width, size.height, body, knob, slot_deg);
}

// What a gauge with windows and knobs draws itself.
struct KnobPanelPictures {
  std::function<IndexedImage()> background;
  std::function<IndexedImage(int frame)> knob;  // frame k: the knob showing digit k
  int knob_frames;                              // frames 0 to knob_frames - 1
  std::function<IndexedImage()> lamp = {};      // for a layout with a lamp
  uint32_t preview_value = 0;                   // the packed value the preview shows, the lamp lit
  double preview_digit_cap = 12;                // the preview's digits, in pixels high
};

// The panel as the host shows it holding `pictures.preview_value`: each
// window's character in its box, each knob's frame at its place, the lamp lit.
template <size_t N>
IndexedImage preview_of(const GaugeLayout<N>& layout, const KnobPanelPictures& pictures) {
  std::vector<ShownDigit> shown;
  for (const Window& window : layout.windows) {
    const int digit = (pictures.preview_value >> (12 - 4 * window.digit)) & 0xF;
    shown.push_back({.text_box = corners(window.box),
                     .knob_x = window.knob.x,
                     .knob_y = window.knob.y,
                     .frame = has_knob(window) ? digit : -1,
                     .digit = window.text ? window.text[0] : char(digit < 10 ? '0' + digit : '-')});
  }
  std::vector<std::pair<IndexedImage, std::pair<int, int>>> extras;
  if (has_lamp(layout.lamp)) extras.push_back({pictures.lamp(), {layout.lamp.box.x, layout.lamp.box.y}});
  return preview_of(pictures.background(), shown, pictures.knob, pictures.preview_digit_cap, extras);
}

// An item once in a list, in the order first named; a null one is left out.
template <typename T>
void add_declared(std::vector<const T*>& list, const T* item) {
  if (item == nullptr) return;
  for (const T* known : list)
    if (known == item) return;
  list.push_back(item);
}

// A host declaration (NAME.gau.json) of these variables and events, in this
// order, with each number as its declaration wrote it. `values`, when given,
// holds for each variable what its value means (`, "kind": ...`), or "".
inline std::string declaration_json(const std::vector<const Variable*>& variables,
                                    const std::vector<const Event*>& events,
                                    const std::vector<std::string>& values = {}) {
  auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    return out + "\"";
  };
  // Hexadecimal numbers are strings in the declaration; decimal ones numbers.
  auto number = [&](const char* written) {
    const std::string text = written;
    return text.starts_with("0x") || text.starts_with("0X") ? quoted(text) : text;
  };
  std::string json = "{\n  \"variables\": [";
  for (size_t i = 0; i < variables.size(); ++i) {
    const Variable& v = *variables[i];
    json += std::string(i ? "," : "") + "\n    {\"name\": " + quoted(v.name) + ", \"token\": " + number(v.written) +
            ", \"type\": " + (v.type == VariableType::PACKED ? "\"packed\"" : "\"double\"") +
            ", \"meaning\": " + quoted(v.meaning) + (i < values.size() ? values[i] : std::string()) + "}";
  }
  json += "\n  ],\n  \"events\": [";
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = *events[i];
    json += std::string(i ? "," : "") + "\n    {\"name\": " + quoted(e.name) + ", \"id\": " + number(e.written) +
            (e.sets ? ", \"sets\": " + quoted(e.sets->name) : std::string()) + ", \"meaning\": " + quoted(e.meaning) +
            "}";
  }
  return json + "\n  ]\n}\n";
}

// The host declaration of a layout whose variables and events are declared
// in its header (DECLARE_VARIABLE, DECLARE_EVENT): the shown variable, the
// lamp's, and what the knobs and the lamp send. Empty when the layout names
// bare numbers, whose declaration is a hand-written NAME.gau.json.
template <size_t N>
std::string declaration_of(const GaugeLayout<N>& layout) {
  std::vector<const Variable*> variables;
  std::vector<const Event*> events;
  add_declared(variables, layout.token.declared);
  if (layout.event.declared != nullptr) add_declared(variables, layout.event.declared->sets);
  add_declared(variables, layout.lamp.token.declared);
  if (layout.lamp.event.declared != nullptr) add_declared(variables, layout.lamp.event.declared->sets);
  add_declared(events, layout.event.declared);
  add_declared(events, layout.lamp.event.declared);
  if (variables.empty() && events.empty()) return {};
  return declaration_json(variables, events);
}

// The gauge's bitmaps, each with its resource id and file name: the
// background, the knob frames and the lamp; its preview; and its host
// declaration when its header declares its variables and events.
template <size_t N>
GaugeArt knob_panel_art(const GaugeLayout<N>& layout, const KnobPanelPictures& pictures) {
  std::vector<Bitmap> bitmaps{{BITMAP_BACKGROUND, "background.bmp", pictures.background}};
  for (Bitmap& frame : knob_frames(pictures.knob_frames, pictures.knob)) bitmaps.push_back(std::move(frame));
  if (has_lamp(layout.lamp)) bitmaps.push_back({BITMAP_LAMP, "lamp.bmp", pictures.lamp});
  return {.bitmaps = bitmaps,
          .preview = [layout, pictures] { return preview_of(layout, pictures); },
          .declaration = declaration_of(layout)};
}

}  // namespace art
