// Record checks both modules share: the element tree and the mouse-area list
// as they stand in the loaded image, field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <span>

#include "gauge/gauge.h"
#include "gauge/layout.h"

namespace gaugehost::testing {

// One row per entry of gauge.elements(), in the same order. The rows are flat, so depth and
// children together pin down the shape of the tree.
struct ExpectedElement {
  uint32_t kind;
  int32_t bitmap_id, x, y;
  uint32_t draw_flags;
  int depth;
  size_t children;
};

// One mouse-area record in the order of its words. The handler is a flag because its address moves
// with the load base, so the check can ask no more than whether it is null.
struct ExpectedArea {
  uint32_t kind;
  int32_t x, y, width, height, style_code;
  uint32_t host_code, trigger_mask, event_id;
  bool handler;
};

// What every text window of a panel shares: size, token, colours, font, format.
struct WindowFields {
  // Only size and token vary by caller; the colours, font and format are constants inside
  // expect_element_tree.
  int32_t width, height;
  uint32_t token;
};

// Linkage, ImportTable and the GaugeHeader: every word as the image holds it,
// but for the services pointer the host has written.
inline void expect_linkage_and_header(Gauge& gauge, const char* name) {
  Machine& m = gauge.machine();
  auto word = [&](uint32_t address) { return m.read32(address); };
  uint32_t link = gauge.linkage(), header = gauge.header();
  EXPECT_EQ(word(link + 0), 19u);
  // These two words are relocated addresses, so the test asks whether they fall inside the image
  // instead of naming a value that would hold at one base alone.
  EXPECT_TRUE(m.in_image(word(link + 4), 1) && m.in_image(word(link + 8), 1));
  // ORed words give zero only if each of them is zero, so one expectation covers all three.
  EXPECT_EQ(word(link + 12) | word(link + 16) | word(link + 20), 0u);
  EXPECT_EQ(word(link + 24), header);
  EXPECT_EQ(word(link + 28), 0u);

  EXPECT_EQ(word(gauge.import_table() + 0), 15u);
  EXPECT_EQ(word(gauge.import_table() + 4), gauge.services_table());  // written by the host
  EXPECT_EQ(word(gauge.import_table() + 8) | word(gauge.import_table() + 12), 0u);

  EXPECT_EQ(word(header + 0), 610u);
  EXPECT_EQ(m.read_cstring(word(header + 4), 64), name);
  // The header points to a null-terminated list of element addresses, here the root followed by
  // the zero that ends it.
  uint32_t list = word(header + 8);
  EXPECT_EQ(word(list), gauge.root());
  EXPECT_EQ(word(list + 4), 0u);
  // Seven pointers, at offsets 12 to 36, must each lead into the image; the streamed offset tells
  // which one failed.
  for (uint32_t offset = 12; offset <= 36; offset += 4) EXPECT_TRUE(m.in_image(word(header + offset), 1)) << offset;
  EXPECT_EQ(word(header + 40), 0u);
  EXPECT_EQ(word(header + 44), 178u);
  for (uint32_t offset = 48; offset < 88; offset += 4) EXPECT_EQ(word(header + offset), 0u) << offset;
}

inline void expect_element_tree(Gauge& gauge, std::span<const ExpectedElement> tree, WindowFields window) {
  namespace L = layout;
  Machine& m = gauge.machine();
  auto word = [&](uint32_t address) { return m.read32(address); };
  // This has to be an assertion that stops the function: the loop below indexes elements() by the
  // size of the expected tree and would run past the end of a shorter one.
  ASSERT_EQ(gauge.elements().size(), tree.size());
  // Element 1 lends its attribute address as the reference for the rest. Element 0 cannot serve,
  // since static images must hold null there, so the tree needs at least two entries.
  uint32_t attributes = gauge.elements()[1].attributes;
  const uint32_t attribute_words[10] = {1, 3, 0, 16, 0, 0, 0, 0, 0, 0};
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(word(attributes + 4 * i), attribute_words[i]);
  // Zero means no string element has been seen yet. The first one stores its callback here and
  // later ones are compared with it.
  uint32_t variable_value = 0;
  for (size_t i = 0; i < tree.size(); ++i) {
    const ElementInfo& e = gauge.elements()[i];
    SCOPED_TRACE(e.label(i));
    EXPECT_EQ(e.kind, tree[i].kind);
    EXPECT_EQ(e.bitmap_id, tree[i].bitmap_id);
    EXPECT_EQ(e.x, tree[i].x);
    EXPECT_EQ(e.y, tree[i].y);
    EXPECT_EQ(e.draw_flags, tree[i].draw_flags);
    EXPECT_EQ(e.depth, tree[i].depth);
    EXPECT_EQ(e.children.size(), tree[i].children);
    if (e.children.empty()) {
      EXPECT_EQ(e.next_elements, 0u);  // null, not an empty list
    }
    EXPECT_EQ(word(e.address + L::element::gauge), gauge.header());
    EXPECT_EQ(e.attributes, e.kind == L::element::kind_static_image ? 0u : attributes);
    for (uint32_t offset : {16u, 20u, 24u, 28u, 36u, 52u, 56u}) EXPECT_EQ(word(e.address + offset), 0u) << offset;
    if (e.kind == L::element::kind_string) {
      EXPECT_EQ(e.width, window.width);
      EXPECT_EQ(e.height, window.height);
      EXPECT_EQ(e.token, window.token);
      if (!variable_value) variable_value = e.source_callback;
      EXPECT_EQ(e.source_callback, variable_value);  // one variable callback serves every window
      EXPECT_EQ(word(e.address + 88) | word(e.address + 116), 0u);   // second and third sources: token 0
      EXPECT_EQ(word(e.address + 172) | word(e.address + 176), 0u);  // and no callbacks
      EXPECT_EQ(e.fore_colour, 0x00FAFAFAu);
      EXPECT_EQ(e.back_colour, 0u);
      EXPECT_EQ(e.highlight_colour, 0x0000FAFAu);
      // All 32 bytes are compared, so the bytes after the 11 letters of the name must be zero as
      // well; a plain string comparison would miss leftovers there.
      uint8_t face[32];
      m.read(e.address + L::string_element::font_face, face);
      EXPECT_EQ(std::memcmp(face, "Courier New\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32), 0);
      EXPECT_EQ(word(e.address + L::string_element::font_weight), 700u);
      EXPECT_EQ(word(e.address + L::string_element::font_extra), 1u);
      EXPECT_EQ(word(e.address + L::string_element::text_format), 0x25u);
      EXPECT_EQ(word(e.address + L::string_element::format_extra), 1u);
    } else if (e.kind == L::element::kind_icon) {
      EXPECT_EQ(e.token, window.token);
      EXPECT_EQ(e.frame_count, 10u);
    }
  }
}

// Reads the list from the image, the trailing record past the end record included.
inline void expect_mouse_areas(Gauge& gauge, std::span<const ExpectedArea> areas) {
  Machine& m = gauge.machine();
  ASSERT_FALSE(gauge.mouse_areas().empty()) << "install the gauge first";
  // The records are reached by address with a fixed stride from the first one, because the last
  // expected record lies past the end of the list the host walks. Row 10, for instance, is read at
  // first + 10 * size.
  uint32_t first = gauge.mouse_areas()[0].address;
  for (size_t i = 0; i < areas.size(); ++i) {
    SCOPED_TRACE("area " + std::to_string(i + 1));
    uint32_t a = first + uint32_t(layout::mouse_area::size * i);
    const ExpectedArea& want = areas[i];
    EXPECT_EQ(m.read32(a + 0), want.kind);
    EXPECT_EQ(int32_t(m.read32(a + 4)), want.x);
    EXPECT_EQ(int32_t(m.read32(a + 8)), want.y);
    EXPECT_EQ(int32_t(m.read32(a + 12)), want.width);
    EXPECT_EQ(int32_t(m.read32(a + 16)), want.height);
    EXPECT_EQ(int32_t(m.read32(a + 20)), want.style_code);
    EXPECT_EQ(m.read32(a + 24), want.host_code);
    EXPECT_EQ(m.read32(a + 28), want.trigger_mask);
    EXPECT_EQ(m.read32(a + 32), want.event_id);
    EXPECT_EQ(m.read32(a + 36) != 0, want.handler);
    EXPECT_EQ(m.read32(a + 40), 0u);
  }
}

}  // namespace gaugehost::testing
