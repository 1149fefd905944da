// Reading the module's element tree and mouse-area list, as both hosts do,
// from the module's memory at the offsets of gauge/layout.h, checked as it
// reads: every record and pointer must stay inside the module image, the
// element tree must end where it should, and the mouse-area list must start
// with its parent area and close with its end record.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/module_memory.h"
#include "model/panel_model.h"

namespace gaugehost::model {

// One element record as the host found it when it walked the tree.
struct ElementInfo {
  uint32_t address = 0;
  uint32_t kind = 0;
  int32_t bitmap_id = 0;
  int32_t x = 0, y = 0;
  uint32_t draw_flags = 0;  // as stored in the image
  uint32_t attributes = 0;
  uint32_t next_elements = 0;
  int depth = 0;                 // 0 for the root
  std::vector<size_t> children;  // indexes into the tree's list
  // StringElement
  int32_t width = 0, height = 0;
  uint32_t token = 0;  // first source's token (string and icon elements)
  uint32_t source_callback = 0;   // icon: source_callback; string: first source callback
  uint32_t string_callback = 0;
  uint32_t fore_colour = 0, back_colour = 0, highlight_colour = 0;
  std::string font_face;
  uint32_t font_weight = 0, text_format = 0;
  uint32_t frame_count = 0;

  std::string kind_name() const;
  std::string label(size_t index) const;  // e.g. "element 3 (StringElement at 248,36)"
};

struct MouseAreaInfo {
  uint32_t address = 0;
  uint32_t kind = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t style_code = 0;
  uint32_t host_code = 0, trigger_mask = 0, event_id = 0, handler = 0, handler_data = 0;
  bool contains(int px, int py) const { return area_holds(*this, px, py); }
};

// A record the host cannot use: the message names it, `address` is where
// the reading stopped. Each host reports it its own way (gaugehost as a load
// error for the tree, a fault in install_mouse_areas for the areas).
struct RecordError : std::runtime_error {
  RecordError(uint32_t at, const std::string& message) : std::runtime_error(message), address(at) {}
  uint32_t address;
};

// Throws RecordError naming `what` unless [address, address + length) lies
// in the module image; answers the address.
uint32_t require_in_image(const ModuleMemory& memory, uint32_t address, uint32_t length, const std::string& what);

// The element tree behind the GaugeHeader at `header` in tree order: depth
// first, parents before children, children in list order (the order in
// which the host calls callbacks and draws). Throws RecordError for a tree
// it cannot use; an element whose gauge field does not point to the header
// is told to `note`.
std::vector<ElementInfo> read_element_tree(const ModuleMemory& memory, uint32_t header,
                                           const std::function<void(std::string)>& note);

// The mouse-area list the module hands to install_mouse_areas, up to and
// including its end record. Throws RecordError naming what is wrong with it.
std::vector<MouseAreaInfo> read_mouse_areas(const ModuleMemory& memory, uint32_t list);

}  // namespace gaugehost::model
