/*
 * Loads a gauge module into an emulated machine and plays the host for it. Opening merges the
 * declarations, runs the module's entry and init routines, hands it a table of host services and
 * copies its element tree into elements_. A gauge must then be installed before refresh, which
 * runs the update routine, feeds variables to the callbacks and keeps the resulting texts and
 * frames. From those, picture builds the drawing operations. The services mostly check their
 * arguments and record the call. Clicks need a registered mouse-area list, and the events they
 * raise can change the variables that the next refresh reads.
 */
#include "gauge/gauge.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "gauge/layout.h"
#include "machine/user32.h"
#include "model/panel_model.h"

namespace gaugehost {

namespace L = layout;

namespace {

constexpr uint32_t kDllProcessDetach = 0, kDllProcessAttach = 1;
// Counts records rather than clickable areas, so the parent record that opens a list and the end
// record that closes it both use up a place.
constexpr size_t kMaxAreas = 256;
constexpr uint32_t kGuardSize = 8;      // guard bytes on each side of a text buffer
constexpr uint8_t kGuardByte = 0xA5;
constexpr uint32_t kTextBufferSize = 2;  // what the modules are promised: one character and its NUL
constexpr uint32_t kHostRecordSize = 64;
constexpr uint32_t kMouseClickFlags = 0x20000000;  // handed to handlers as their second argument
// Bounds on host work a module can cause. A sound gauge makes a few host
// calls per action and draws well under a million bitmap pixels per frame.
constexpr size_t kMaxLogEntries = 100'000;          // host service calls between two reads of the log
// Bitmap pixels one frame may draw: 16 times the panel's own area (a sound
// panel draws little more than once over), and never more than 16 Mi.
constexpr uint64_t kPanelsPerFrame = 16;
// The fixed cap takes over once the panel has more than 1 Mi pixels: 1024 by 1024 times 16 is
// exactly 16,777,216.
constexpr uint64_t kMaxPixelsPerFrame = uint64_t(16) << 20;

// The prefix is literal text, so uppercase touches only the digits: 0x100B3 rather than 0X100B3.
std::string hex(uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << value;
  return out.str();
}

// An undeclared token counts as not packed, which makes double the default storage throughout.
bool is_packed(const Declarations& declarations, uint32_t token) {
  const VariableDeclaration* declared = declarations.variable(token);
  return declared && declared->type == VariableType::packed;
}

// Only a name longer than the suffix loses it: "X.gau" gives "X", while a file called just ".gau"
// keeps its whole name instead of becoming empty.
std::string module_name_of(const std::string& path) {
  std::string file = std::filesystem::path(path).filename().string();
  if (file.size() > 4 && file.compare(file.size() - 4, 4, ".gau") == 0) file.resize(file.size() - 4);
  return file;
}

// The span of one host action on the machine; nested actions (a refresh
// calls update and draw) belong to the outer one.
class Action {
 public:
  // begin_action tells whether this object opened the span. Only then does the destructor close
  // it, so an inner Action leaves the outer span running, and an exception still ends it.
  explicit Action(Machine& machine) : machine_(machine), outer_(machine.begin_action()) {}
  ~Action() {
    if (outer_) machine_.end_action();
  }
  // A copy would carry the same outer_ flag and end the action a second time.
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

 private:
  Machine& machine_;
  bool outer_;
};

}  // namespace

// An unknown kind yields its number instead of failing, because this text also goes into the error
// messages about such elements.
std::string ElementInfo::kind_name() const {
  switch (kind) {
    case L::element::kind_static_image: return "StaticImageElement";
    case L::element::kind_string: return "StringElement";
    case L::element::kind_icon: return "IconElement";
  }
  return "element kind " + std::to_string(kind);
}

// The index counts from 0 but the text counts from 1: index 0 at the origin reads "element 1
// (StaticImageElement at 0,0)".
std::string ElementInfo::label(size_t index) const {
  return "element " + std::to_string(index + 1) + " (" + kind_name() + " at " + std::to_string(x) + "," +
         std::to_string(y) + ")";
}

// Arguments are shown in hex and separated by commas, as in send_event(0x100B3, 0x1200).
std::string HostCall::text() const {
  std::string out = operation + "(";
  for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + hex(args[i]);
  return out + ")";
}

// Reads the declarations before the machine exists, because the constructor already runs module
// code that may read variables.
std::unique_ptr<Gauge> Gauge::open(const std::string& path, Options options) {
  std::vector<uint8_t> file = read_file(path);
  Declarations declarations = read_declarations_beside(path);
  // The command line is laid over the file first and names are resolved afterwards, so an event
  // given on the command line can set a variable that only the file declares.
  declarations.merge(options.declarations);
  declarations.resolve("the command line");
  options.declarations = std::move(declarations);
  auto gauge = std::make_unique<Gauge>(parse_pe(file), std::move(options));
  // Set only after construction, so a warning raised while the module loads cannot name the
  // declaration file; reading() has a general wording for that case.
  gauge->file_name_ = std::filesystem::path(path).filename().string();
  // A differing name is reported but does not stop the load.
  if (std::string expected = module_name_of(path); gauge->name() != expected)
    gauge->warn("the GaugeHeader names the gauge \"" + gauge->name() + "\", but its file name says \"" + expected +
                "\"");
  return gauge;
}

// Brings the module up in a fixed order: machine settings, entry routine, exported records, host
// services, module_init, then the GaugeHeader and its element tree. Each step relies on addresses
// the earlier ones have checked, and a failed check throws LoadError, so no half-loaded Gauge is
// handed out.
Gauge::Gauge(PeImage image, Options options) : image_(std::move(image)), options_(options) {
  Machine::Options machine_options;
  machine_options.instruction_budget = options_.instruction_budget;
  machine_options.deadline_ms = options_.deadline_ms;
  machine_ = std::make_unique<Machine>(machine_options);
  provide_user32(*machine_);
  machine_->load(image_, options_.base);
  machine_->set_stack_alignment(options_.stack_alignment);
  machine_->set_x87_control_word(options_.x87_control_word);

  // The loader runs the library entry routine first; a module that refuses is not loaded.
  if (image_.entry_point_rva != 0) {
    uint32_t entry = base() + image_.entry_point_rva;
    // The three arguments of a Windows DllMain: module base, reason and a reserved word. Any
    // returned value other than 1 is taken as a refusal.
    GuestArg args[] = {base(), kDllProcessAttach, 0u};
    CallOutcome outcome = machine_->call(entry, args, Returns::integer, "library entry routine (process attach)");
    if (outcome.eax != 1)
      throw LoadError("library entry routine refused the load: it returned " + std::to_string(outcome.eax) +
                      " for process attach");
  }

  const ExportedSymbol* linkage = image_.find_export("Linkage");
  const ExportedSymbol* imports = image_.find_export("ImportTable");
  if (!linkage) throw LoadError("the module exports no Linkage record");
  if (!imports) throw LoadError("the module exports no ImportTable record");
  // Export addresses are relative to the base. Both whole records are checked to lie in the image
  // before their tags are read.
  linkage_ = check_in_image(base() + linkage->rva, L::linkage::size, "Linkage");
  import_table_ = check_in_image(base() + imports->rva, L::import_table::size, "ImportTable");
  if (uint32_t tag = machine_->read32(linkage_ + L::linkage::tag); tag != L::linkage::expected_tag)
    throw LoadError("Linkage tag is " + std::to_string(tag) + ", expected " +
                    std::to_string(L::linkage::expected_tag));
  if (uint32_t tag = machine_->read32(import_table_ + L::import_table::tag); tag != L::import_table::expected_tag)
    throw LoadError("ImportTable tag is " + std::to_string(tag) + ", expected " +
                    std::to_string(L::import_table::expected_tag));

  // The service table must exist and its address be stored in the ImportTable before module_init
  // runs, since that routine may already call host services through it.
  bind_services();
  machine_->write32(import_table_ + L::import_table::services, services_);

  // A zero pointer means the module has no init routine; any other value must point into the image
  // before it is called.
  uint32_t on_init = machine_->read32(linkage_ + L::linkage::on_module_init);
  if (on_init) call_void(check_in_image(on_init, 1, "module_init"), {}, "module_init");

  uint32_t header = machine_->read32(linkage_ + L::linkage::gauges);
  if (header == 0) throw LoadError("Linkage lists no gauge");
  header_ = check_in_image(header, L::gauge_header::size, "the GaugeHeader");
  if (uint32_t tag = machine_->read32(header_ + L::gauge_header::tag); tag != L::gauge_header::expected_tag)
    throw LoadError("GaugeHeader tag is " + std::to_string(tag) + ", expected " +
                    std::to_string(L::gauge_header::expected_tag));
  uint32_t name = machine_->read32(header_ + L::gauge_header::name);
  check_in_image(name, 1, "the gauge name");
  name_ = machine_->read_cstring(name, 256);
  read_tree();
}

// Undoes the load in reverse: module_deinit first, while the library is still attached, then the
// entry routine with the detach reason. The catch-all matters because an exception leaving a
// destructor would end the program.
Gauge::~Gauge() {
  if (closed_ || !machine_) return;
  try {
    uint32_t on_deinit = linkage_ ? machine_->read32(linkage_ + L::linkage::on_module_deinit) : 0;
    if (on_deinit) call_void(on_deinit, {}, "module_deinit");
    if (image_.entry_point_rva != 0) {
      GuestArg args[] = {base(), kDllProcessDetach, 0u};
      machine_->call(base() + image_.entry_point_rva, args, Returns::integer, "library entry routine (detach)");
    }
  } catch (...) {
    // Unloading reports nothing: the host is going away either way.
  }
}

// Returns the address it was given, so a caller can check and store it in one expression. It
// throws LoadError, which suits faults in the module's static records; the services and read_areas
// throw GuestFault for what goes wrong in a call.
uint32_t Gauge::check_in_image(uint32_t address, uint32_t length, const std::string& what) const {
  if (!machine_->in_image(address, length))
    throw LoadError(what + " at " + hex(address) + " lies outside the module image");
  return address;
}

// Keeps the routine's name in calling_ while it runs, so a host service that faults on a bad
// argument can say which routine made the call.
void Gauge::call_void(uint32_t routine, std::vector<GuestArg> args, const std::string& what) {
  calling_ = what;
  machine_->call(routine, args, Returns::nothing, what);
  calling_.clear();
}

// Reads the pointer from the GaugeHeader in machine memory at each call instead of keeping a copy.
// Zero is an error here, unlike the optional module_init and module_deinit.
uint32_t Gauge::routine_at(uint32_t field, const char* name) {
  uint32_t routine = machine_->read32(header_ + field);
  if (routine == 0) throw LoadError(std::string("the GaugeHeader has no ") + name + " routine");
  return routine;
}

// Takes only the first entry of the header's list as the root and lets the shared tree walker find
// the rest. Reader gives that walker access to machine memory and turns its visits into entries of
// elements_.
void Gauge::read_tree() {
  uint32_t list = machine_->read32(header_ + L::gauge_header::elements);
  check_in_image(list, 4, "the root element list");
  uint32_t root = machine_->read32(list);
  if (root == 0) throw LoadError("the gauge's element list is empty");

  // Depth-first, parents before children, children in list order: the order
  // in which the host calls callbacks and draws.
  struct Reader : model::TreeReader {
    Gauge& gauge;
    explicit Reader(Gauge& g) : gauge(g) {}
    void check(uint32_t address, uint32_t length, const std::string& what) const override {
      gauge.check_in_image(address, length, what);
    }
    uint32_t word(uint32_t address) const override { return gauge.machine_->read32(address); }
    [[noreturn]] void fail(const std::string& message) const override { throw LoadError(message); }
    // Tests whether an address could be an element: the header must fit in the image before its
    // kind is read, and the kind must be one of the three known ones.
    bool holds_element(uint32_t address) const override {
      if (!gauge.machine_->in_image(address, L::element::header_size)) return false;
      uint32_t kind = word(address + L::element::kind);
      return kind == L::element::kind_static_image || kind == L::element::kind_string || kind == L::element::kind_icon;
    }
    // The walker's own index is ignored: read_element appends one entry per visit. describe() and
    // the parent links depend on those positions matching the walker's count, so no visit may be
    // skipped.
    void visit(size_t, uint32_t address, int depth, std::optional<size_t> parent) override {
      gauge.read_element(address, depth, parent);
    }
    std::string describe(size_t index) const override { return gauge.elements_.at(index).label(index); }
  };
  Reader reader(*this);
  model::walk_element_tree(root, reader);
  // Parents come before children, so entry 0 is the root. picture() relies on its being an image,
  // because its bitmap sets the panel's size.
  if (elements_[0].kind != L::element::kind_static_image)
    throw LoadError("the root element is a " + elements_[0].kind_name() + ", not a StaticImageElement");
}

// Copies one element record from machine memory into an ElementInfo. Values the module may change
// later, such as the draw flags, are read again through draw_flags_of when they matter.
void Gauge::read_element(uint32_t address, int depth, std::optional<size_t> parent) {
  ElementInfo e;
  e.address = address;
  e.depth = depth;
  e.kind = machine_->read32(e.address + L::element::kind);
  // The record's length depends on its kind, and 0 marks a kind not known here. The whole record
  // is then checked against the image before its fields are read.
  uint32_t size = e.kind == L::element::kind_static_image ? L::static_image::size
                  : e.kind == L::element::kind_string    ? L::string_element::size
                  : e.kind == L::element::kind_icon      ? L::icon::size
                                                          : 0;
  if (size == 0)
    throw LoadError("element at " + hex(e.address) + " has unknown kind " + std::to_string(e.kind));
  check_in_image(e.address, size, "the " + e.kind_name() + " record");
  auto word = [&](uint32_t offset) { return machine_->read32(e.address + offset); };
  e.bitmap_id = int32_t(word(L::element::bitmap_id));
  e.x = int32_t(word(L::element::x));
  e.y = int32_t(word(L::element::y));
  e.draw_flags = word(L::element::draw_flags);
  e.attributes = word(L::element::attributes);
  e.next_elements = word(L::element::next_elements);
  size_t index = elements_.size();
  // A wrong back pointer is only noted, since the host works from header_ and does not follow this
  // field.
  if (word(L::element::gauge) != header_)
    notes_.push_back(e.label(index) + ": its gauge field does not point to the GaugeHeader");

  // Zero passes through and means there is no callback. A nonzero pointer must lie in the image,
  // so a bad one is refused at load rather than at the first refresh.
  auto code_pointer = [&](uint32_t offset, const char* what) {
    uint32_t routine = word(offset);
    if (routine) check_in_image(routine, 1, std::string(what) + " of " + e.label(index));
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
    // The face name fills a fixed-size field that may have no terminating NUL, so strnlen stops at
    // the field's end.
    std::vector<uint8_t> face(L::string_element::font_face_size);
    machine_->read(e.address + L::string_element::font_face, face);
    e.font_face.assign(reinterpret_cast<const char*>(face.data()), strnlen(reinterpret_cast<const char*>(face.data()), face.size()));
    e.font_weight = word(L::string_element::font_weight);
    e.text_format = word(L::string_element::text_format);
  } else if (e.kind == L::element::kind_icon) {
    e.token = word(L::icon::source + L::source_variable::token);
    e.source_callback = code_pointer(L::icon::source_callback, "the source callback");
    e.frame_count = word(L::icon::frame_count);
  }
  // The parent is already in the vector, because parents are visited first. This element's index
  // was taken before the push and is the place it gets on the next line.
  if (parent) elements_[*parent].children.push_back(index);
  elements_.push_back(e);
}

// Reads mouse-area records up to and including the end record. The list must open with a parent
// record, go on with child records and close with kind 3; anything else is a GuestFault against
// the routine that passed the list.
void Gauge::read_areas(uint32_t list) {
  std::vector<MouseAreaInfo> areas;
  for (uint32_t address = list;; address += L::mouse_area::size) {
    // Tested before another record is read, so a list without an end stops after 256 records even
    // when the memory behind it is readable.
    if (areas.size() == kMaxAreas) throw GuestFault(calling_, list, "mouse-area list has no end record within 256 records");
    MouseAreaInfo a;
    a.address = address;
    if (!machine_->in_image(address, L::mouse_area::size))
      throw GuestFault(calling_, address,
                       "mouse-area list runs outside the module image without an end record (kind 3)");
    auto word = [&](uint32_t offset) { return machine_->read32(address + offset); };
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
      throw GuestFault(calling_, address, "mouse-area list does not start with a parent area");
    if (a.handler && !machine_->in_image(a.handler, 1))
      throw GuestFault(calling_, address,
                       "handler of area " + std::to_string(areas.size() + 1) + " points outside the module image");
    areas.push_back(a);
    if (a.kind == L::mouse_area::kind_end) break;
    // The opening parent is exempt because the vector then holds one record. For parent, child,
    // parent the third record fails, reported as area 3 following 2 areas.
    if (areas.size() > 1 && (a.kind == L::mouse_area::kind_trailing || a.kind == L::mouse_area::kind_parent))
      throw GuestFault(calling_, address,
                       "mouse-area list has no end record (kind 3) after its " + std::to_string(areas.size() - 1) +
                           " areas: area " + std::to_string(areas.size()) + " is of kind " + std::to_string(a.kind) +
                           (a.kind == L::mouse_area::kind_trailing ? " (trailing)" : " (parent)"));
    if (areas.size() > 1 && a.kind != L::mouse_area::kind_child)
      throw GuestFault(calling_, address, "mouse area " + std::to_string(areas.size()) + " has unknown kind " +
                                              std::to_string(a.kind));
  }
  // Replaced only once the whole list has passed, so a faulty list leaves the earlier areas in
  // place.
  areas_ = std::move(areas);
}

// The services that take an element accept only the root, since the host handles the tree as a
// whole.
void Gauge::check_root(uint32_t element) const {
  if (element != root())
    throw GuestFault(calling_, element, "element argument " + hex(element) + " is not the root element " + hex(root()));
}

void Gauge::check_header(uint32_t header) const {
  if (header != header_)
    throw GuestFault(calling_, header, "GaugeHeader argument " + hex(header) + " is not the gauge's GaugeHeader " + hex(header_));
}

// areas_address_ is set by install_mouse_areas after the list has been read, so registering and
// unregistering must name that same list.
void Gauge::check_areas(uint32_t list) const {
  if (list != areas_address_)
    throw GuestFault(calling_, list, "mouse-area argument " + hex(list) + " is not the installed list " + hex(areas_address_));
}

// Builds the table of function addresses through which the module calls the host. Provided slots
// get a checked and logged service, the remaining ones a stub that throws, and the finished table
// is copied into machine memory.
void Gauge::bind_services() {
  Machine& m = *machine_;
  std::vector<uint32_t> table(L::slot::table_size, 0);
  // Wraps a service body with the log bound and logging. Under stdcall the called side removes the
  // arguments from the stack, so the word count must match what the module pushes, or its stack
  // pointer would be off after the call.
  auto provide = [&](unsigned slot, const char* name, unsigned words, auto body) {
    table[slot] = m.add_host_function(name, words, Convention::stdcall,
                                      [this, name, words, body](Machine&, const StackArgs& args) -> uint32_t {
                                        if (log_.size() >= kMaxLogEntries)
                                          throw std::runtime_error(
                                              "more than " + std::to_string(kMaxLogEntries) +
                                              " host service calls logged since the log was last emptied"
                                              " (the host-call log bound)");
                                        HostCall call{name, {}};
                                        for (unsigned i = 0; i < words; ++i) call.args.push_back(args.word(i));
                                        // Logged before the body runs, so a call whose arguments
                                        // are refused still appears in the log.
                                        log_.push_back(call);
                                        body(args);
                                        return 0;
                                      });
  };
  // Services bound to this do nothing beyond the check: the host does the updating and drawing
  // itself, in refresh() and picture().
  auto root_only = [this](const StackArgs& args) { check_root(args.word(0)); };
  provide(L::slot::query_elements, "query_elements", 1, root_only);
  provide(L::slot::install_elements, "install_elements", 2, [this](const StackArgs& args) {
    check_root(args.word(0));
    // The host keeps a record of its own per installed gauge and hands every
    // text element a buffer of exactly two bytes, fenced by guard bytes.
    if (!host_record_) host_record_ = machine_->allocate(kHostRecordSize);
    machine_->write32(root() + L::static_image::host_record, host_record_);
    for (const ElementInfo& e : elements_) {
      if (e.kind != L::element::kind_string) continue;
      uint32_t& buffer = text_buffers_[e.address];
      // Allocates 18 bytes (8 guard, 2 text, 8 guard) and keeps the address of the text part, so
      // the guards start at buffer - 8.
      if (!buffer) buffer = machine_->allocate(kTextBufferSize + 2 * kGuardSize) + kGuardSize;
      machine_->write32(e.address + L::string_element::string, buffer);
    }
    // Set last: refresh() takes this flag to mean that every string element has a buffer.
    installed_ = true;
  });
  provide(L::slot::initialize_elements, "initialize_elements", 1, root_only);
  provide(L::slot::update_elements, "update_elements", 1, root_only);
  provide(L::slot::generate_elements, "generate_elements", 2,
          [this](const StackArgs& args) { check_root(args.word(0)); });
  provide(L::slot::draw_elements, "draw_elements", 1, root_only);
  provide(L::slot::kill_elements, "kill_elements", 1, [this](const StackArgs& args) {
    check_root(args.word(0));
    installed_ = false;
  });
  provide(L::slot::install_mouse_areas, "install_mouse_areas", 3, [this](const StackArgs& args) {
    check_header(args.word(1));
    // The host_record field is filled in by install_elements, so the elements have to be installed
    // before the mouse areas for this sum to hold.
    uint32_t expected = machine_->read32(root() + L::static_image::host_record) + 4;
    if (args.word(2) != expected)
      throw GuestFault(calling_, args.word(2),
                       "third argument " + hex(args.word(2)) + " is not the root's host_record + 4 (" + hex(expected) + ")");
    read_areas(args.word(0));
    areas_address_ = args.word(0);
  });
  provide(L::slot::register_mouse_areas, "register_mouse_areas", 2, [this](const StackArgs& args) {
    check_areas(args.word(0));
    check_header(args.word(1));
    areas_registered_ = true;
  });
  provide(L::slot::unregister_mouse_areas, "unregister_mouse_areas", 2, [this](const StackArgs& args) {
    check_areas(args.word(0));
    check_header(args.word(1));
    areas_registered_ = false;
  });
  provide(L::slot::send_event, "send_event", 2, [this](const StackArgs& args) {
    // The last field is false for an event the module sends itself; click() sets it to true for an
    // event that comes from an area record.
    SentEvent event{args.word(0), args.word(1), false};
    events_.push_back(event);
    // The host applies an event that sets a variable; others are only logged.
    if (const EventDeclaration* declared = options_.declarations.event(event.id); declared && declared->sets)
      set_variable(*declared->sets, from_event(*declared->sets, event.value));
  });
  provide(L::slot::bind_variable, "bind_variable", 1, [this](const StackArgs& args) {
    uint32_t source = args.word(0);
    if (!machine_->in_image(source, L::source_variable::size))
      throw GuestFault(calling_, source, "bind_variable was given a SourceVariable outside the module image");
    // The token is read at binding time and stored under the record's address. If the module
    // changes the token later, it must bind again for read_variable to follow.
    bound_[source] = machine_->read32(source + L::source_variable::token);
  });
  provide(L::slot::read_variable, "read_variable", 1, [this](const StackArgs& args) {
    uint32_t source = args.word(0);
    auto bound = bound_.find(source);
    if (bound == bound_.end())
      throw GuestFault(calling_, source, "read_variable was given a SourceVariable that was never bound");
    // Called before the value is written, so an undeclared variable is warned about on its first
    // read.
    reading(bound->second);
    machine_->write_f64(source + L::source_variable::value, variable(bound->second).as_double());
  });
  for (unsigned slot = 0; slot < table.size(); ++slot) {
    if (table[slot]) continue;
    // An empty slot would send the module to address 0; the stub fails with the slot's number
    // instead. It throws and does not return, so declaring no argument words does no harm.
    table[slot] = m.add_host_function("host service slot " + std::to_string(slot), 0, Convention::stdcall,
                                      [slot](Machine&, const StackArgs&) -> uint32_t {
                                        throw std::runtime_error("called host service slot " + std::to_string(slot) +
                                                                 ", which the host does not provide");
                                      });
  }
  services_ = m.allocate(uint32_t(table.size() * 4), false);
  for (unsigned slot = 0; slot < table.size(); ++slot) m.write32(services_ + 4 * slot, table[slot]);
}

// Each routine call is a host action of its own, unless it is part of one.
void Gauge::install(uint32_t install_argument) {
  Action action(*machine_);
  call_void(routine_at(L::gauge_header::on_install, "gauge_install"), {install_argument}, "gauge_install");
}
void Gauge::initialize() {
  Action action(*machine_);
  call_void(routine_at(L::gauge_header::on_initialize, "gauge_initialize"), {}, "gauge_initialize");
}
void Gauge::update() {
  Action action(*machine_);
  call_void(routine_at(L::gauge_header::on_update, "gauge_update"), {}, "gauge_update");
}
void Gauge::generate(uint32_t generate_argument) {
  Action action(*machine_);
  call_void(routine_at(L::gauge_header::on_generate, "gauge_generate"), {generate_argument}, "gauge_generate");
}
void Gauge::draw() {
  Action action(*machine_);
  call_void(routine_at(L::gauge_header::on_draw, "gauge_draw"), {}, "gauge_draw");
}
void Gauge::query() {
  Action action(*machine_);
  call_void(routine_at(L::gauge_header::on_query, "gauge_query"), {}, "gauge_query");
}
void Gauge::kill() {
  Action action(*machine_);
  call_void(routine_at(L::gauge_header::on_kill, "gauge_kill"), {}, "gauge_kill");
}

// Stores the value exactly as given, without asking the declarations. The overload below picks the
// storage by declared type.
void Gauge::set_variable(uint32_t token, Variable value) { variables_[token] = value; }

void Gauge::set_variable(uint32_t token, double value) {
  if (is_packed(options_.declarations, token)) {
    // The fraction is dropped, and the step through int64_t lets negative values wrap to 32 bits:
    // 4608.0 becomes 0x1200 and -1.0 becomes 0xFFFFFFFF.
    variables_[token] = Variable{true, uint32_t(int64_t(value)), 0};
  } else {
    variables_[token] = Variable{false, 0, value};
  }
}

// A variable nobody has set reads as zero in its declared storage, and looking it up adds no
// entry.
Variable Gauge::variable(uint32_t token) const {
  auto found = variables_.find(token);
  if (found != variables_.end()) return found->second;
  return Variable{is_packed(options_.declarations, token), 0, 0};
}

// A packed variable takes the event's 32 bits unchanged. For a double they are read as an unsigned
// number, so 0xFFFFFFFF becomes 4294967295.0.
Variable Gauge::from_event(uint32_t token, uint32_t value) const {
  if (is_packed(options_.declarations, token)) return Variable{true, value, 0};
  return Variable{false, 0, double(value)};
}

void Gauge::warn(std::string text) {
  // The listener is called first, because the next line moves the text away.
  if (options_.on_warning) options_.on_warning(text);
  warnings_.push_back(std::move(text));
}

void Gauge::reading(uint32_t token) {
  // Insertion succeeds only the first time, so each undeclared token is warned about once. The set
  // is tested second, so declared tokens do not enter it.
  if (options_.declarations.variable(token) || !warned_tokens_.insert(token).second) return;
  // Undeclared variables are doubles unless the caller stored a packed value itself.
  Variable v = variable(token);
  std::ostringstream how;
  if (v.is_integer) {
    how << "a packed integer (" << hex(v.word) << ")";
  } else {
    how << "a double (" << v.real << ")";
  }
  std::string file = file_name_.empty() ? "the declaration file" : declaration_path(file_name_);
  warn("the module reads host variable " + std::to_string(token) + ", which nothing declares: treated as " +
       how.str() + "; declare it with --variable " + std::to_string(token) + "=packed:NAME or =double:NAME, or in " +
       file + " beside the module");
}

// The set removes duplicates and gives ascending order. Token 0 in an element counts as no token.
std::vector<uint32_t> Gauge::tokens() const {
  std::set<uint32_t> tokens;
  for (const ElementInfo& e : elements_)
    if (e.token) tokens.insert(e.token);
  for (const auto& [source, token] : bound_) tokens.insert(token);
  return {tokens.begin(), tokens.end()};
}

// Runs one frame: the module's update routine, then each visible element's callbacks in tree
// order, then its draw routine. Returns the number of emulated instructions spent. The results
// stay in texts_ and frames_ until the next refresh.
uint64_t Gauge::refresh() {
  Action action(*machine_);
  if (!installed_) throw std::runtime_error("the gauge is not installed: install it before a refresh");
  uint64_t before = machine_->instructions_total();
  update();
  for (size_t i = 0; i < elements_.size(); ++i) {
    const ElementInfo& e = elements_[i];
    // Old results go before the hidden test, so an element that has become hidden, or whose new
    // frame is refused, does not keep showing the last one.
    texts_.erase(i);
    frames_.erase(i);
    if (draw_flags_of(i) & L::element::hidden) continue;
    auto fill = [&](uint32_t source) {
      reading(e.token);
      Variable value = variable(e.token);
      uint32_t at = source + L::source_variable::value;
      if (value.is_integer) {
        machine_->write32(at, value.word);
        // A packed value uses the low four bytes; the high four are cleared so that no half of an
        // earlier double remains.
        machine_->write32(at + 4, 0);
      } else {
        machine_->write_f64(at, value.real);
      }
      return value;
    };
    if (e.kind == L::element::kind_string) {
      uint32_t source = e.address + L::string_element::sources;
      Variable value = fill(source);
      // Without a source callback the variable's own value goes on to the string callback; with
      // one, its result replaces that value.
      double shown = value.as_double();
      std::string label = e.label(i);
      if (e.source_callback) {
        GuestArg args[] = {source};
        shown = machine_->call(e.source_callback, args, Returns::floating, "source callback of " + label).value;
        // The log size at this moment places the callback among the host calls: those it made
        // itself come before it.
        callbacks_.push_back({log_.size(), model::transcript_callback("source", i, shown)});
      }
      uint32_t buffer = text_buffers_.at(e.address);
      // Both guards are rewritten and the text emptied for every call, so a callback that writes
      // nothing yields an empty text and not the previous one.
      std::vector<uint8_t> fence(kTextBufferSize + 2 * kGuardSize, kGuardByte);
      fence[kGuardSize] = fence[kGuardSize + 1] = 0;
      machine_->write(buffer - kGuardSize, fence);
      machine_->write32(e.address + L::string_element::string, buffer);
      if (e.string_callback) {
        GuestArg args[] = {shown};
        // The returned number goes only into the transcript; the text itself is taken from the
        // buffer.
        double result = machine_->call(e.string_callback, args, Returns::floating, "string callback of " + label).value;
        callbacks_.push_back({log_.size(), model::transcript_callback("string", i, result)});
      }
      std::vector<uint8_t> after(fence.size());
      machine_->read(buffer - kGuardSize, after);
      for (uint32_t k = 0; k < after.size(); ++k) {
        // Bytes 0 to 7 and 10 to 17 are guards. A callback that writes "AB" with its NUL puts the
        // NUL at byte 10, which is reported as a fault.
        bool guard = k < kGuardSize || k >= kGuardSize + kTextBufferSize;
        if (guard && after[k] != kGuardByte)
          throw GuestFault("string callback of " + label, e.string_callback,
                           "wrote past its two-byte text buffer (byte at " + hex(buffer - kGuardSize + k) + ")");
      }
      std::string text;
      // Stops at the NUL or after two bytes, so a buffer filled without a NUL gives two
      // characters.
      for (uint32_t k = 0; k < kTextBufferSize && after[kGuardSize + k]; ++k) text += char(after[kGuardSize + k]);
      texts_[i] = text;
    } else if (e.kind == L::element::kind_icon) {
      uint32_t source = e.address + L::icon::source;
      double frame = fill(source).as_double();
      if (e.source_callback) {
        GuestArg args[] = {source};
        frame = machine_->call(e.source_callback, args, Returns::floating, "source callback of " + e.label(i)).value;
        callbacks_.push_back({log_.size(), model::transcript_callback("source", i, frame)});
      }
      // Written as a negated range so that NaN fails too. The upper limit is 2 to the power 32,
      // which keeps the cast to uint32_t in range; 2.0 passes, while 2.5 and -1.0 are noted and
      // leave no frame.
      if (!(frame >= 0 && frame < 4294967296.0) || frame != std::floor(frame)) {
        notes_.push_back(e.label(i) + ": frame " + std::to_string(frame) + " is not a frame number; nothing drawn");
      } else {
        frames_[i] = uint32_t(frame);
      }
    }
  }
  draw();
  return machine_->instructions_total() - before;
}

// Finds the area under the point and runs its handler, or records the area's own event if it has
// no handler. With no registered areas, or no area hit, the result holds no area and no events.
ClickResult Gauge::click(int x, int y) {
  Action action(*machine_);
  ClickResult result;
  if (!areas_registered_) return result;
  uint64_t before = machine_->instructions_total();
  size_t events_before = events_.size();
  if (std::optional<size_t> hit = model::hit_area(areas_, x, y)) {
    size_t i = *hit;
    const MouseAreaInfo& a = areas_[i];
    // Areas count from 1 in results and messages, from 0 in areas_.
    result.area = i + 1;
    std::string what = "handler of area " + std::to_string(i + 1);
    if (a.handler) {
      // Packs the point into one word, y in the high half and x in the low: x 5, y 10 gives
      // 0x000A0005. The mask keeps the sign bits of a negative x out of y's half.
      GuestArg args[] = {uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF), kMouseClickFlags};
      // Set by hand because call_void discards the return value, which is needed here: a handler
      // must return 1.
      calling_ = what;
      CallOutcome outcome = machine_->call(a.handler, args, Returns::integer, what);
      calling_.clear();
      if (outcome.eax != 1)
        throw GuestFault(what, a.handler, "returned " + std::to_string(outcome.eax) + ", not 1");
      result.handler_ran = true;
    } else if (a.event_id) {
      events_.push_back(SentEvent{a.event_id, 0, true});
      log_.push_back(HostCall{"area_event", {a.event_id}});
    }
  }
  // Takes just the events added since the click began, including those the handler sent through
  // send_event.
  result.events.assign(events_.begin() + long(events_before), events_.end());
  result.instructions = machine_->instructions_total() - before;
  return result;
}

// Empty for an element that is not a string, was hidden at the last refresh or has not been
// refreshed yet. An empty string means the callback wrote no text.
std::optional<std::string> Gauge::text_of(size_t element) const {
  auto found = texts_.find(element);
  if (found == texts_.end()) return std::nullopt;
  return found->second;
}

std::optional<uint32_t> Gauge::frame_of(size_t element) const {
  auto found = frames_.find(element);
  if (found == frames_.end()) return std::nullopt;
  return found->second;
}

// Read from machine memory each time, because the module can hide or show an element while it
// runs; ElementInfo holds the value from load time.
uint32_t Gauge::draw_flags_of(size_t element) const {
  return machine_->read32(elements_.at(element).address + L::element::draw_flags);
}

// Every string element keeps its place in the list: a hidden one gives an empty string, so
// positions do not shift between refreshes.
std::vector<std::string> Gauge::texts() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < elements_.size(); ++i)
    if (elements_[i].kind == L::element::kind_string) out.push_back(text_of(i).value_or(""));
  return out;
}

std::vector<uint32_t> Gauge::frames() const {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < elements_.size(); ++i)
    if (elements_[i].kind == L::element::kind_icon) out.push_back(frame_of(i).value_or(UINT32_MAX));
  return out;
}

// The callback entries hold positions in the log, so both are emptied together. This also restarts
// the count against the log bound. Variables and the set of tokens already warned about are kept.
void Gauge::clear_log() {
  log_.clear();
  callbacks_.clear();
  events_.clear();
  notes_.clear();
  warnings_.clear();
}

// Decodes a bitmap on first use. The cache owns the result and callers borrow the pointer; null
// means the module has no such bitmap.
const Dib* Gauge::bitmap(int32_t id) {
  auto found = bitmaps_.find(id);
  if (found != bitmaps_.end()) return found->second.get();
  std::unique_ptr<Dib> dib;
  // Resource type 2 is RT_BITMAP in the Windows resource format.
  if (const ResourceEntry* entry = image_.find_resource(2, uint32_t(id))) {
    try {
      dib = std::make_unique<Dib>(parse_dib(image_.resource_data(*entry)));
    } catch (const LoadError& e) {
      throw LoadError("bitmap " + std::to_string(id) + ": " + e.what());
    }
  }
  // A missing bitmap is stored as null as well, so the resources are searched once per id. A
  // bitmap that fails to parse throws before this line and is not cached.
  return (bitmaps_[id] = std::move(dib)).get();
}

// Turns the last refresh's texts and frames into a list of drawing operations in tree order, so
// later elements lie over earlier ones. It runs no module code. A missing root bitmap is an error,
// as the panel would have no size; other missing bitmaps are noted and skipped.
Picture Gauge::picture() {
  Picture picture;
  const Dib* background = bitmap(elements_[0].bitmap_id);
  if (!background)
    throw LoadError("the root element's bitmap " + std::to_string(elements_[0].bitmap_id) + " is not in the module");
  picture.width = background->width;
  // A DIB stored top-down has a negative height, so only its magnitude is the panel's height.
  picture.height = std::abs(background->height);
  std::set<std::string> reported;
  uint64_t pixels = 0;
  // A 100 by 50 panel may draw 16 times 5,000, that is 80,000 pixels.
  const uint64_t max_pixels =
      std::min(kPanelsPerFrame * uint64_t(std::max(picture.width, 0)) * uint64_t(picture.height), kMaxPixelsPerFrame);
  auto draw = [&](const Dib* dib, int32_t x, int32_t y, bool black_transparent) {
    // Counts the bitmap's full area before the operation is added, even if part of it would fall
    // outside the panel. The sum is 64-bit so that large bitmaps cannot overflow it.
    pixels += uint64_t(std::max(dib->width, 0)) * uint64_t(std::abs(int64_t(dib->height)));
    if (pixels > max_pixels)
      throw std::runtime_error("the frame draws more than " + std::to_string(max_pixels) +
                               " bitmap pixels, 16 times the panel's area (the drawing bound)");
    picture.ops.push_back(DrawBitmap{dib, x, y, black_transparent});
  };
  auto note = [&](std::string text) {
    // Drops repeats within this one picture; a later call may add the same note again.
    if (reported.insert(text).second) notes_.push_back(std::move(text));
  };
  for (size_t i = 0; i < elements_.size(); ++i) {
    const ElementInfo& e = elements_[i];
    if (draw_flags_of(i) & L::element::hidden) continue;
    if (e.kind == L::element::kind_static_image) {
      if (const Dib* dib = bitmap(e.bitmap_id)) {
        // The root is the background and is drawn solid; images above it let black show through.
        draw(dib, e.x, e.y, i != 0);
      } else {
        note(e.label(i) + ": no bitmap " + std::to_string(e.bitmap_id) + "; nothing drawn");
      }
    } else if (e.kind == L::element::kind_icon) {
      auto frame = frame_of(i);
      if (!frame) continue;
      // Successive frames lie three ids apart: base 100 with frame 2 gives bitmap 106. The 64-bit
      // sum keeps a huge frame number from wrapping round to some other bitmap's id.
      int64_t id = int64_t(e.bitmap_id) + 3 * int64_t(*frame);
      const Dib* dib = id <= INT32_MAX ? bitmap(int32_t(id)) : nullptr;
      if (dib) {
        draw(dib, e.x, e.y, true);
      } else {
        note(e.label(i) + ": frame " + std::to_string(*frame) + " has no bitmap (id " + std::to_string(id) +
             "); nothing drawn");
      }
    } else if (e.kind == L::element::kind_string) {
      DrawText text;
      text.x = e.x;
      text.y = e.y;
      text.width = e.width;
      text.height = e.height;
      // A string without text is still added, with empty text and its box and colours.
      text.text = text_of(i).value_or("");
      text.font_face = e.font_face;
      text.font_weight = int(e.font_weight);
      text.fore_colour = e.fore_colour;
      text.back_colour = e.back_colour;
      text.format = e.text_format;
      picture.ops.push_back(text);
    }
  }
  return picture;
}

}  // namespace gaugehost
