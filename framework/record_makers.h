// Compile-time makers for the records. Every element of a kind stores
// the same values in most of its fields in every panel; these makers hold
// those shared values once, and a panel names only what differs (position,
// size, token, callbacks, children). They run only in constant initialisers
// (every record is GAUGE_DATA, so constinit): the records are complete in the
// image, and a mistake a maker can see stops the build.
#pragma once

#include "packed_digits.h"
#include "panel.h"

constexpr SourceVariable source_bound_to(uint32_t token) {
  return {
      .token = token,
      .reserved_a = 0,
      .reserved_b = 0,
      .value = {.words = {.low = 0, .high = 0}},
      .spare_value = {.words = {.low = 0, .high = 0}},
  };
}

constexpr ElementHeader element_header(uint32_t kind, int32_t bitmap_id, Point position,
                                       GaugeHeader* gauge, ElementListRef next_elements,
                                       AttributeBlock* attributes, uint32_t draw_flags) {
  return {
      .kind = kind,
      .bitmap_id = bitmap_id,
      .position = position,
      .spare_pair_1 = {0, 0},
      .spare_pair_2 = {0, 0},
      .gauge = gauge,
      .spare_word_1 = 0,
      .next_elements = next_elements.first,
      .attributes = attributes,
      .draw_flags = draw_flags,
      .spare_word_2 = 0,
      .reserved = 0,
  };
}

struct StaticImageLayout {
  GaugeHeader* gauge;
  int32_t bitmap_id;
  Point position;
  uint32_t draw_flags;
  ElementListRef next_elements;
};

constexpr StaticImageElement static_image(const StaticImageLayout& image) {
  return {
      .header = element_header(KIND_STATIC_IMAGE, image.bitmap_id, image.position, image.gauge,
                               image.next_elements, nullptr, image.draw_flags),
      .host_record = nullptr,
      .reserved_a = {0, 0, 0, 0},
  };
}

struct TextWindowLayout {
  GaugeHeader* gauge;
  AttributeBlock* attributes;
  Point position;
  int32_t width;
  int32_t height;
  uint32_t token;  // the panel's value variable, shown through variable_value
  StringCallback text;
  ElementListRef next_elements;
};

constexpr StringElement text_window(const TextWindowLayout& window) {
  return {
      .header = element_header(KIND_STRING, NO_BITMAP, window.position, window.gauge,
                               window.next_elements, window.attributes, DRAW_TEXT),
      .sources = {source_bound_to(window.token), source_bound_to(TOKEN_NONE),
                  source_bound_to(TOKEN_NONE)},
      .reserved_a = {0, 0, 0, 0, 0, 0},
      .source_callbacks = {variable_value, nullptr, nullptr},
      .string_callback = window.text,
      .string = nullptr,
      .reserved_b = 0,
      .width = window.width,
      .height = window.height,
      .reserved_c = {0, 0},
      .fore_colour = TEXT_FORE_COLOUR,
      .back_colour = TEXT_BACK_COLOUR,
      .highlight_colour = TEXT_HIGHLIGHT_COLOUR,
      .reserved_d = {0, 0, 0, 0, 0, 0, 0},
      .font_face = TEXT_FONT_FACE,
      .font_weight = FONT_WEIGHT_BOLD,
      .font_extra = FONT_EXTRA,
      .text_format = TEXT_FORMAT,
      .format_extra = FORMAT_EXTRA,
      .reserved_e = {0, 0, 0, 0},
  };
}

// An icon: one of frame_count bitmaps (bitmap_id + 3k for frame k), the one
// its frame callback picks from its variable.
struct IconLayout {
  GaugeHeader* gauge;
  AttributeBlock* attributes;
  Point position;
  int32_t bitmap_id;  // frame 0's
  uint32_t frame_count;
  uint32_t token;  // the variable the frame callback is handed
  VariableCallback frame;
};

constexpr IconElement icon_element(const IconLayout& icon) {
  return {
      .header = element_header(KIND_ICON, icon.bitmap_id, icon.position, icon.gauge, nullptr, icon.attributes,
                               DRAW_ICON),
      .source = source_bound_to(icon.token),
      .source_callback = icon.frame,
      .reserved_a = {0, 0, 0, 0, 0},
      .frame_count = icon.frame_count,
      .reserved_b = {0, 0, 0, 0, 0},
  };
}

// A knob: an icon of the ten knob frames (BITMAP_KNOB_FRAME_0 + 3k).
struct KnobLayout {
  GaugeHeader* gauge;
  AttributeBlock* attributes;
  Point position;
  uint32_t token;  // the panel's value variable
  VariableCallback frame;
};

constexpr IconElement knob_icon(const KnobLayout& knob) {
  return icon_element({
      .gauge = knob.gauge,
      .attributes = knob.attributes,
      .position = knob.position,
      .bitmap_id = BITMAP_KNOB_FRAME_0,
      .frame_count = KNOB_FRAME_COUNT,
      .token = knob.token,
      .frame = knob.frame,
  });
}

// The build names the module file (GAUGE_MODULE_NAME, its name less ".gau");
// the host knows a gauge by the name in its GaugeHeader, so the two must agree.
constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}
// Never defined: a call to it in a constant initialiser stops the build, and
// the compiler's message names it.
void gauge_name_differs_from_module_file_name();

constexpr GaugeHeader gauge_header_named(const char* name, ElementListRef elements) {
#ifdef GAUGE_MODULE_NAME
  if (!same_text(name, GAUGE_MODULE_NAME)) gauge_name_differs_from_module_file_name();
#endif
  return {
      .header_tag = HEADER_TAG,
      .name = name,
      .elements = elements.first,
      .on_query = gauge_query,
      .on_install = gauge_install,
      .on_initialize = gauge_initialize,
      .on_update = gauge_update,
      .on_generate = gauge_generate,
      .on_draw = gauge_draw,
      .on_kill = gauge_kill,
      .reserved = 0,
      .host_word = HOST_WORD,
      .reserved_tail = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
}

constexpr struct Linkage linkage_to(GaugeHeader* gauge) {
  return {
      .linkage_tag = LINKAGE_TAG,
      .on_module_init = module_init,
      .on_module_deinit = module_deinit,
      .reserved = {0, 0, 0},
      .gauges = {gauge, nullptr},
  };
}

// ---- Mouse areas.

// The parent area heads the list; the host knows the panel's areas by its code.
constexpr MouseArea parent_area(uint32_t host_code) {
  return {
      .kind = AREA_PARENT,
      .box = {.x = 0, .y = 0, .width = 0, .height = 0},
      .style_code = STYLE_NONE,
      .host_code = host_code,
      .trigger_mask = 0,
      .event_id = NO_EVENT,
      .handler = nullptr,
      .handler_data = 0,
  };
}

// One half of a knob: a click calls the handler. STYLE_KNOB_LEFT for the
// half that turns down, STYLE_KNOB_RIGHT for the half that turns up.
constexpr MouseArea knob_half(Box box, int32_t style_code, MouseHandler handler) {
  return {
      .kind = AREA_CHILD,
      .box = box,
      .style_code = style_code,
      .host_code = HOST_CODE_CHILD,
      .trigger_mask = TRIGGER_HANDLER,
      .event_id = NO_EVENT,
      .handler = handler,
      .handler_data = 0,
  };
}

// An area without a handler: a click makes the host send the event itself.
constexpr MouseArea event_area(Box box, int32_t style_code, uint32_t event_id) {
  return {
      .kind = AREA_CHILD,
      .box = box,
      .style_code = style_code,
      .host_code = HOST_CODE_CHILD,
      .trigger_mask = TRIGGER_EVENT,
      .event_id = event_id,
      .handler = nullptr,
      .handler_data = 0,
  };
}
