/*
 * Turns the records of a gauge in a module's memory into plain structures, throwing RecordError
 * when one breaks the expected layout. For elements, walk_element_tree starts at the root named by
 * the gauge header and drives a Reader, which checks addresses, decodes each visited element and
 * links it to its parent by index. Mouse areas are a flat run of consecutive records, scanned
 * until an end record. The module's memory is only read.
 */
#include "model/element_records.h"

#include <cstring>

#include "gauge/layout.h"
#include "gauge/names.h"

namespace gaugehost::model {

namespace L = layout;

namespace {

constexpr size_t kMaxAreas = 256;

// Gives 0 for a kind it does not know, and callers use that as their test: read_element throws on
// it, while holds_element just answers no. A new kind needs a case here, in kind_name and, for
// fields of its own, in read_element.
uint32_t record_size(uint32_t kind) {
  switch (kind) {
    case L::element::kind_static_image: return L::static_image::size;
    case L::element::kind_string: return L::string_element::size;
    case L::element::kind_icon: return L::icon::size;
  }
  return 0;
}

ElementInfo read_element(const ModuleMemory& memory, uint32_t address, int depth, size_t index, uint32_t header,
                         const std::function<void(std::string)>& note) {
  ElementInfo e;
  e.address = address;
  e.depth = depth;
  e.kind = memory.word(address + L::element::kind);
  const uint32_t size = record_size(e.kind);
  if (size == 0)
    throw RecordError(address, "element at " + gaugehost::hex(address) + " has unknown kind " + std::to_string(e.kind));
  // The kind had to be read first, since it decides how many bytes this check covers. The fields
  // below are read only once the whole record is known to lie in the image.
  require_in_image(memory, address, size, "the " + e.kind_name() + " record");
  auto word = [&](uint32_t offset) { return memory.word(address + offset); };
  e.bitmap_id = int32_t(word(L::element::bitmap_id));
  e.x = int32_t(word(L::element::x));
  e.y = int32_t(word(L::element::y));
  e.draw_flags = word(L::element::draw_flags);
  e.attributes = word(L::element::attributes);
  e.next_elements = word(L::element::next_elements);
  // A wrong back pointer is only reported, and reading goes on. The label uses the kind and
  // position, so those must be set before this point.
  if (word(L::element::gauge) != header) note(e.label(index) + ": its gauge field does not point to the GaugeHeader");

  // Zero passes unchecked and is returned as it is; any other value must have at least its first
  // byte inside the image.
  auto code_pointer = [&](uint32_t offset, const char* what) {
    const uint32_t routine = word(offset);
    if (routine) require_in_image(memory, routine, 1, std::string(what) + " of " + e.label(index));
    return routine;
  };
  if (e.kind == L::element::kind_string) {
    e.token = word(L::string_element::sources + L::source_variable::token);
    e.source_callback = code_pointer(L::string_element::source_callbacks, "the source callback");
    e.string_callback = code_pointer(L::string_element::string_callback, "the string callback");
    e.width = int32_t(word(L::string_element::width));
    e.height = int32_t(word(L::string_element::height));
    e.fore_colour = word(L::string_element::fore_colour);
    e.back_colour = word(L::string_element::back_colour);
    e.highlight_colour = word(L::string_element::highlight_colour);
    char face[L::string_element::font_face_size];
    memory.read(address + L::string_element::font_face, std::span(reinterpret_cast<uint8_t*>(face), sizeof face));
    // A name that fills the whole field has no terminating NUL, so the field size bounds its
    // length.
    e.font_face.assign(face, strnlen(face, sizeof face));
    e.font_weight = word(L::string_element::font_weight);
    e.text_format = word(L::string_element::text_format);
  } else if (e.kind == L::element::kind_icon) {
    e.token = word(L::icon::source + L::source_variable::token);
    e.source_callback = code_pointer(L::icon::source_callback, "the source callback");
    e.frame_count = word(L::icon::frame_count);
  }
  return e;
}

}  // namespace

std::string ElementInfo::kind_name() const {
  switch (kind) {
    case L::element::kind_static_image: return "StaticImageElement";
    case L::element::kind_string: return "StringElement";
    case L::element::kind_icon: return "IconElement";
  }
  return "element kind " + std::to_string(kind);
}

// The index counts from 0 but the text from 1: an icon with index 0 at position 5,7 reads "element
// 1 (IconElement at 5,7)".
std::string ElementInfo::label(size_t index) const {
  return "element " + std::to_string(index + 1) + " (" + kind_name() + " at " + std::to_string(x) + "," +
         std::to_string(y) + ")";
}

// Throws unless the whole range lies in the image; otherwise hands the address back unchanged.
uint32_t require_in_image(const ModuleMemory& memory, uint32_t address, uint32_t length, const std::string& what) {
  if (!memory.in_image(address, length))
    throw RecordError(address, what + " at " + gaugehost::hex(address) + " lies outside the module image");
  return address;
}

std::vector<ElementInfo> read_element_tree(const ModuleMemory& memory, uint32_t header,
                                           const std::function<void(std::string)>& note) {
  const uint32_t list = memory.word(header + L::gauge_header::elements);
  require_in_image(memory, list, 4, "the root element list");
  const uint32_t root = memory.word(list);
  if (root == 0) throw RecordError(list, "the gauge's element list is empty");

  struct Reader : TreeReader {
    const ModuleMemory& memory;
    uint32_t header;
    const std::function<void(std::string)>& note;
    std::vector<ElementInfo> elements;
    Reader(const ModuleMemory& m, uint32_t h, const std::function<void(std::string)>& n)
        : memory(m), header(h), note(n) {}
    void check(uint32_t address, uint32_t length, const std::string& what) const override {
      require_in_image(memory, address, length, what);
    }
    uint32_t word(uint32_t address) const override { return memory.word(address); }
    [[noreturn]] void fail(const std::string& message) const override { throw RecordError(0, message); }
    // The range test comes first, so the kind is not read for an address outside the image.
    bool holds_element(uint32_t address) const override {
      return memory.in_image(address, L::element::header_size) && record_size(word(address + L::element::kind)) != 0;
    }
    // The index must equal the element's position in the vector, so the walker has to report
    // elements in index order, each parent before its children. The parent is reached by index
    // because push_back may move the vector's storage.
    void visit(size_t index, uint32_t address, int depth, std::optional<size_t> parent) override {
      elements.push_back(read_element(memory, address, depth, index, header, note));
      if (parent) elements[*parent].children.push_back(index);
    }
    std::string describe(size_t index) const override { return elements.at(index).label(index); }
  } reader(memory, header, note);
  walk_element_tree(root, reader);
  if (reader.elements[0].kind != L::element::kind_static_image)
    throw RecordError(root, "the root element is a " + reader.elements[0].kind_name() + ", not a StaticImageElement");
  // The move is explicit because a member of a local object is not moved from automatically;
  // without it the vector would be copied.
  return std::move(reader.elements);
}

// Returns the records in memory order, with the end record itself as the last entry.
std::vector<MouseAreaInfo> read_mouse_areas(const ModuleMemory& memory, uint32_t list) {
  std::vector<MouseAreaInfo> areas;
  for (uint32_t address = list;; address += L::mouse_area::size) {
    // The end record counts towards the limit: it may be the 256th record at the latest, and a
    // 257th is never read.
    if (areas.size() == kMaxAreas) throw RecordError(list, "mouse-area list has no end record within 256 records");
    if (!memory.in_image(address, L::mouse_area::size))
      throw RecordError(address, "mouse-area list runs outside the module image without an end record (kind 3)");
    auto word = [&](uint32_t offset) { return memory.word(address + offset); };
    MouseAreaInfo a;
    a.address = address;
    a.kind = word(L::mouse_area::kind);
    a.x = int32_t(word(L::mouse_area::x));
    a.y = int32_t(word(L::mouse_area::y));
    a.width = int32_t(word(L::mouse_area::width));
    a.height = int32_t(word(L::mouse_area::height));
    a.style_code = int32_t(word(L::mouse_area::style_code));
    a.host_code = word(L::mouse_area::host_code);
    a.trigger_mask = word(L::mouse_area::trigger_mask);
    a.event_id = word(L::mouse_area::event_id);
    a.handler = word(L::mouse_area::handler);
    a.handler_data = word(L::mouse_area::handler_data);
    if (areas.empty() && a.kind != L::mouse_area::kind_parent)
      throw RecordError(address, "mouse-area list does not start with a parent area");
    if (a.handler && !memory.in_image(a.handler, 1))
      throw RecordError(address,
                        "handler of area " + std::to_string(areas.size() + 1) + " points outside the module image");
    areas.push_back(a);
    if (a.kind == L::mouse_area::kind_end) break;
    // The area just read is already counted here. After a parent and two children, a second parent
    // makes the size 4, so the message speaks of 3 areas and names area 4. The size test exempts
    // the first record, which has to be a parent.
    if (areas.size() > 1 && (a.kind == L::mouse_area::kind_trailing || a.kind == L::mouse_area::kind_parent))
      throw RecordError(address, "mouse-area list has no end record (kind 3) after its " +
                                     std::to_string(areas.size() - 1) + " areas: area " +
                                     std::to_string(areas.size()) + " is of kind " + std::to_string(a.kind) +
                                     (a.kind == L::mouse_area::kind_trailing ? " (trailing)" : " (parent)"));
    if (areas.size() > 1 && a.kind != L::mouse_area::kind_child)
      throw RecordError(address,
                        "mouse area " + std::to_string(areas.size()) + " has unknown kind " + std::to_string(a.kind));
  }
  return areas;
}

}  // namespace gaugehost::model
