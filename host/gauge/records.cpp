// Reading and checking the module's element tree and mouse-area list.
#include "gauge/records.h"

#include <cstring>

#include "gauge/layout.h"
#include "gauge/names.h"
#include "image/pe_image.h"

namespace gaugehost {

namespace L = layout;

namespace {

// Counts every record, the parent and the end record included, so a list whose end record is its
// 256th is still accepted.
constexpr size_t kMaxAreas = 256;

// The answer 0 means an unknown kind. read_element turns it into an error, and the tree reader's
// holds_element uses it to tell whether an address looks like an element at all.
uint32_t record_size(uint32_t kind) {
  switch (kind) {
    case L::element::kind_static_image: return L::static_image::size;
    case L::element::kind_string: return L::string_element::size;
    case L::element::kind_icon: return L::icon::size;
  }
  return 0;
}

ElementInfo read_element(const Machine& machine, uint32_t address, int depth, size_t index, uint32_t header,
                         const std::function<void(std::string)>& note) {
  ElementInfo e;
  e.address = address;
  e.depth = depth;
  // The kind has to be read before the range check, because the size of the record to check
  // depends on it.
  e.kind = machine.read32(address + L::element::kind);
  const uint32_t size = record_size(e.kind);
  if (size == 0) throw LoadError("element at " + hex(address) + " has unknown kind " + std::to_string(e.kind));
  check_in_image(machine, address, size, "the " + e.kind_name() + " record");
  auto word = [&](uint32_t offset) { return machine.read32(address + offset); };
  e.bitmap_id = int32_t(word(L::element::bitmap_id));
  e.x = int32_t(word(L::element::x));
  e.y = int32_t(word(L::element::y));
  e.draw_flags = word(L::element::draw_flags);
  e.attributes = word(L::element::attributes);
  e.next_elements = word(L::element::next_elements);
  // Only a note, not an error. It must come after kind, x and y are filled in, since label()
  // prints all three.
  if (word(L::element::gauge) != header) note(e.label(index) + ": its gauge field does not point to the GaugeHeader");

  // Zero means no callback and passes. Any other value must point into the image, but only its
  // first byte is checked.
  auto code_pointer = [&](uint32_t offset, const char* what) {
    const uint32_t routine = word(offset);
    if (routine) check_in_image(machine, routine, 1, std::string(what) + " of " + e.label(index));
    return routine;
  };
  // Static images and icons leave width and height at 0, and static images leave token and
  // callbacks at 0 as well.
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
    machine.read(address + L::string_element::font_face, std::span(reinterpret_cast<uint8_t*>(face), sizeof face));
    // A name that fills the whole field has no terminating zero, so the length is bounded by the
    // field size.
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

// Indexes count from 0 and labels from 1, so index 2 reads as "element 3".
std::string ElementInfo::label(size_t index) const {
  return "element " + std::to_string(index + 1) + " (" + kind_name() + " at " + std::to_string(x) + "," +
         std::to_string(y) + ")";
}

uint32_t check_in_image(const Machine& machine, uint32_t address, uint32_t length, const std::string& what) {
  if (!machine.in_image(address, length))
    throw LoadError(what + " at " + hex(address) + " lies outside the module image");
  return address;
}

std::vector<ElementInfo> read_element_tree(const Machine& machine, uint32_t header,
                                           const std::function<void(std::string)>& note) {
  // Two steps lead to the root: the header holds the address of a list, and the list's first word
  // is the root's address. The list is checked before that word is read.
  const uint32_t list = machine.read32(header + L::gauge_header::elements);
  check_in_image(machine, list, 4, "the root element list");
  const uint32_t root = machine.read32(list);
  if (root == 0) throw LoadError("the gauge's element list is empty");

  // Adapts guest memory to model::walk_element_tree, which decides the order of the walk. The
  // reader supplies the words, turns failures into LoadError and collects the elements.
  struct Reader : model::TreeReader {
    const Machine& machine;
    uint32_t header;
    const std::function<void(std::string)>& note;
    std::vector<ElementInfo> elements;
    Reader(const Machine& m, uint32_t h, const std::function<void(std::string)>& n)
        : machine(m), header(h), note(n) {}
    void check(uint32_t address, uint32_t length, const std::string& what) const override {
      check_in_image(machine, address, length, what);
    }
    uint32_t word(uint32_t address) const override { return machine.read32(address); }
    [[noreturn]] void fail(const std::string& message) const override { throw LoadError(message); }
    bool holds_element(uint32_t address) const override {
      // The range test must come first, as it guards the read of the kind on the next line.
      return machine.in_image(address, L::element::header_size) &&
             record_size(word(address + L::element::kind)) != 0;
    }
    void visit(size_t index, uint32_t address, int depth, std::optional<size_t> parent) override {
      // The walk's index must equal the element's position in this vector, because labels and
      // child lists use it. Parents are visited first, so the parent's entry exists below.
      // Children are kept as indexes since growing the vector may move its elements.
      elements.push_back(read_element(machine, address, depth, index, header, note));
      if (parent) elements[*parent].children.push_back(index);
    }
    std::string describe(size_t index) const override { return elements.at(index).label(index); }
  } reader(machine, header, note);
  model::walk_element_tree(root, reader);
  // Later code depends on this: the root's bitmap gives the panel size, and install_elements
  // writes at an offset that belongs to StaticImageElement.
  if (reader.elements[0].kind != L::element::kind_static_image)
    throw LoadError("the root element is a " + reader.elements[0].kind_name() + ", not a StaticImageElement");
  // The move is needed: a member of a local object is not moved implicitly on return, so the whole
  // list would be copied.
  return std::move(reader.elements);
}

std::vector<MouseAreaInfo> read_mouse_areas(const Machine& machine, uint32_t list) {
  // Thrown from inside the install_mouse_areas service, which names itself.
  auto fault = [](uint32_t address, std::string problem) {
    return GuestFault("install_mouse_areas", address, std::move(problem));
  };
  // The list is built locally, so a fault part-way through leaves the caller's earlier areas as
  // they were.
  std::vector<MouseAreaInfo> areas;
  for (uint32_t address = list;; address += L::mouse_area::size) {
    // Both limits are tested before the record is read, so a list without an end record stops here
    // instead of running on through memory.
    if (areas.size() == kMaxAreas) throw fault(list, "mouse-area list has no end record within 256 records");
    if (!machine.in_image(address, L::mouse_area::size))
      throw fault(address, "mouse-area list runs outside the module image without an end record (kind 3)");
    auto word = [&](uint32_t offset) { return machine.read32(address + offset); };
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
    // This also refuses a list that consists of nothing but an end record.
    if (areas.empty() && a.kind != L::mouse_area::kind_parent)
      throw fault(address, "mouse-area list does not start with a parent area");
    // A zero handler means the area has none. The current record is not stored yet, hence size() +
    // 1 for its number.
    if (a.handler && !machine.in_image(a.handler, 1))
      throw fault(address, "handler of area " + std::to_string(areas.size() + 1) + " points outside the module image");
    // From here on size() is the number of the current record. With a parent, two children and
    // then a trailing record it is 4, and the message below speaks of 3 areas followed by area 4.
    areas.push_back(a);
    // Must precede the kind tests below, which would otherwise refuse the end record as an unknown
    // kind.
    if (a.kind == L::mouse_area::kind_end) break;
    if (areas.size() > 1 && (a.kind == L::mouse_area::kind_trailing || a.kind == L::mouse_area::kind_parent))
      throw fault(address, "mouse-area list has no end record (kind 3) after its " + std::to_string(areas.size() - 1) +
                               " areas: area " + std::to_string(areas.size()) + " is of kind " +
                               std::to_string(a.kind) +
                               (a.kind == L::mouse_area::kind_trailing ? " (trailing)" : " (parent)"));
    // The first record is exempt, being the parent. With end, trailing and parent already dealt
    // with, child is the only kind left that a later record may have.
    if (areas.size() > 1 && a.kind != L::mouse_area::kind_child)
      throw fault(address,
                  "mouse area " + std::to_string(areas.size()) + " has unknown kind " + std::to_string(a.kind));
  }
  return areas;
}

}  // namespace gaugehost
