// The two kinds of list the host walks until a closing record: element lists
// (closed by a null pointer) and the mouse-area list (closed by the end and
// trailing records). A list made here always carries its closing records, and
// the makers and the Panel take only such lists, so a list that lacks them
// cannot be written: a hand-written array in their place stops the build.
// Each list type holds nothing but its records, laid out as the host reads them.
#pragma once

#include "records.h"

// ---- Element lists.

template <size_t N>
struct ElementListOf {
  ElementList entries[N + 1];  // [constant] the N children, then null
};

// element_list(window, lamp): the headers of the given elements, in drawing
// order, then the closing null pointer.
template <typename... Elements>
constexpr ElementListOf<sizeof...(Elements)> element_list(Elements&... elements) {
  return {.entries = {&elements.header..., nullptr}};
}

// Where a record points to its children: an element list made above, or
// nullptr for none.
struct ElementListRef {
  ElementList* first;

  constexpr ElementListRef(decltype(nullptr)) : first(nullptr) {}
  template <size_t N>
  constexpr ElementListRef(ElementListOf<N>& list) : first(list.entries) {}
  template <size_t N>
  ElementListRef(ElementList (&)[N]) {
    static_assert(N == 0, "make element lists with element_list(...): it adds the closing null pointer");
  }
  // For test fixtures that point a record at a list on purpose.
  static constexpr ElementListRef unchecked(ElementList* list) { return ElementListRef(list, 0); }

 private:
  constexpr ElementListRef(ElementList* list, int) : first(list) {}
};

// ---- The mouse-area list.

template <size_t N>
struct MouseAreaList {
  MouseArea records[N + 3];  // [constant] parent, N children, end, trailing

  constexpr operator MouseArea*() { return records; }
};

// mouse_area_list(parent_area(code), knob_half(...), ...): the parent area,
// the child areas in hit-test order (the first wins where boxes overlap), then
// the end and trailing records.
template <typename... Children>
constexpr MouseAreaList<sizeof...(Children)> mouse_area_list(MouseArea parent, Children... children) {
  return {.records = {parent, children..., END_AREA, TRAILING_AREA}};
}

// Where the Panel finds the mouse areas: a list made above.
struct MouseAreaListRef {
  MouseArea* first;

  template <size_t N>
  constexpr MouseAreaListRef(MouseAreaList<N>& list) : first(list.records) {}
  template <size_t N>
  MouseAreaListRef(MouseArea (&)[N]) {
    static_assert(N == 0, "make the mouse-area list with mouse_area_list(...): it adds the end and trailing records");
  }
};
