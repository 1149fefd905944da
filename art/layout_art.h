// What the art takes from a layout whatever it states: its boxes in the
// art's corner form, a knob frame of the layout's knob size, and the host
// declaration (NAME.gau.json) written from the variables and events a layout
// declares. control_art.h puts a gauge's bitmaps and preview together from
// its layout of controls.
#pragma once

#include <string>
#include <vector>

#include "canvas.h"
#include "declared_ids.h"
#include "geometry.h"
#include "panel_parts.h"

namespace art {

// A layout box as a pixel box, both corners inclusive.
inline Box corners(const ::Box& box) { return {box.x, box.y, box.x + box.width - 1, box.y + box.height - 1}; }

// A knob frame of the layout's knob size (kit::knob_size(layout)).
inline IndexedImage slotted_knob_frame(::Size size, Rgb body, const SlottedKnob& knob, double slot_deg) {
  return slotted_knob_frame(size.width, size.height, body, knob, slot_deg);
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

}  // namespace art
