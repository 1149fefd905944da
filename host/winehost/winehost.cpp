// winehost: the panel host for Windows. It loads a gauge module with the real
// Windows loader (LoadLibraryA), hands it a host service table of its own,
// plays a scenario as gaugehost does and prints the same transcript, so that
// gaugehost's emulated CPU can be compared with a real Win32 system.
//
//   winehost run FILE.gau SCENARIO [--relocate] [--mark-calls]
//                                                 the transcript on stdout, the unload's
//                                                 step (module_deinit, FreeLibrary) last;
//                                                 --mark-calls marks each routine in Wine's
//                                                 call trace (mark() in windows.h)
//   winehost sessions FILE.gau SESSIONS [--relocate]
//                                                 every session of the file ("# session
//                                                 SEED" starts each), each on a fresh
//                                                 load of the module, to its unload: the
//                                                 marker line, then the transcript
//   winehost facts FILE.gau [--relocate]          what only Windows can tell: the
//                                                 entry routine's answer, the wsprintfA
//                                                 binding, the x87 control word
//   winehost wsprintf SEED COUNT                  the first COUNT cases of the wsprintfA
//                                                 corpus made from SEED, through USER32
//   winehost printf SEED COUNT                    the first COUNT cases of the msvcrt
//                                                 printf corpus made from SEED, through
//                                                 msvcrt (printf_corpus.cpp)
//   winehost exports DLL...                       each DLL's exports as Wine's call trace
//                                                 names them (print_exports in windows.h)
//
// Every call into the module goes through a thunk that sets the x87 control
// word and stack alignment the scenario asks for (0x27F and 16 bytes until
// then) and checks ESP, EBX, ESI, EDI, EBP, the direction flag, the x87
// stack and control word afterwards; a broken rule, a fault or a bad record
// ends the run with one line on stderr and exit status 3 (4 for a processor
// exception, named by its kind and where it happened). Data execution
// prevention is on, so running code from data faults as it does in gaugehost.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gauge/declarations.h"
#include "gauge/layout.h"
#include "gauge/names.h"
#include "generate/random_session.h"
#include "generate/wsprintf_cases.h"
#include "model/element_records.h"
#include "model/host_variable.h"
#include "model/module_memory.h"
#include "model/panel_model.h"
#include "model/scenario_reader.h"
#include "model/text_buffer.h"
#include "model/variable_value.h"
#include "winehost/checked_call.h"
#include "winehost/printf_corpus.h"
#include "winehost/windows.h"

extern "C" {
// zarn_checked_call leaves the state after a call here, and the next call overwrites it.
// Host::call therefore copies it right after the thunk returns.
CallRecord zarn_call_record = {};
// Host::start replaces both values. The wsprintf command makes no Host, so its calls run on these.
CallSetup zarn_call_setup = {0, 0x27F};
}

namespace {

namespace L = gaugehost::layout;
namespace model = gaugehost::model;
namespace generate = gaugehost::generate;
using winehost::fail;

constexpr uint32_t kDllProcessAttach = 1;
constexpr uint32_t kMouseClickFlags = 0x20000000;
constexpr uint32_t kHostRecordSize = 64;

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", unsigned(value));
  return text;
}

// Copies the bytes rather than dereferencing, so the address need not be aligned. It does no range
// check: a caller that takes the address from the module checks it first, or the read may fault.
uint32_t word_at(uint32_t address) {
  uint32_t value;
  std::memcpy(&value, reinterpret_cast<const void*>(uintptr_t(address)), 4);
  return value;
}

// The words of the module's records the host fills, each named by its record
// for a fault report.
constexpr const char* kImportTable = "ImportTable";
constexpr const char* kStaticImage = "StaticImageElement";
constexpr const char* kStringElement = "StringElement";
constexpr const char* kSourceVariable = "SourceVariable";

// Every write the host makes into the module's records: a plain store, as the
// panel host makes it, so a record the module keeps in read-only memory
// faults right there and the report names the record.
void write_record(const char* record, uint32_t record_address, uint32_t address, const void* bytes, uint32_t length) {
  winehost::write_into_module({record, record_address, address, length}, bytes);
}
void write_record_word(const char* record, uint32_t record_address, uint32_t address, uint32_t value) {
  write_record(record, record_address, address, &value, 4);
}

using model::ElementInfo;
using model::MouseAreaInfo;
using model::Variable;

// The module's memory as the session model reads it: this process's own,
// where the loader mapped the module. The host's own buffers lie here too.
class OwnMemory : public model::ModuleMemory {
 public:
  explicit OwnMemory(const winehost::LoadedModule& module) : m_(module) {}
  bool in_image(uint32_t address, uint32_t length) const override {
    return address - m_.base < m_.size && m_.size - (address - m_.base) >= length;
  }
  uint32_t word(uint32_t address) const override { return word_at(address); }
  void read(uint32_t address, std::span<uint8_t> bytes) const override {
    std::memcpy(bytes.data(), reinterpret_cast<const void*>(uintptr_t(address)), bytes.size());
  }
  void write(uint32_t address, std::span<const uint8_t> bytes) override {
    std::memcpy(reinterpret_cast<void*>(uintptr_t(address)), bytes.data(), bytes.size());
  }

 private:
  const winehost::LoadedModule& m_;
};

class Host {
 public:
  Host(winehost::LoadedModule module, gaugehost::Declarations declarations)
      : m_(module), declarations_(std::move(declarations)) {}
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void start();
  uint16_t control_word_at_start() const { return control_word_; }
  unsigned calls() const { return calls_; }
  uint32_t entry_answer();
  void play(std::istream& script, const std::string& name);
  // The host closing after a scenario that held: module_deinit, then
  // FreeLibrary; prints their transcript step.
  void unload();
  void refresh();
  const std::vector<std::string>& texts() const { return texts_; }
  const std::string* calling() const { return &calling_; }
  // Whether play() flushes the transcript after every step (a failure ends
  // the process, and flushes what was written, either way).
  void flush_each_step(bool flush) { flush_each_step_ = flush; }

  // The host services the module calls, each recording its call.
  void service(const char* name, std::vector<uint32_t> args);
  // A service whose first argument must be the gauge's root element.
  void root_call(const char* name, std::vector<uint32_t> args) {
    // For services that do nothing here beyond being logged and having their element argument
    // checked.
    service(name, args);
    check_root(args[0]);
  }
  void install_elements(uint32_t root, uint32_t argument);
  void kill_elements(uint32_t root);
  void install_mouse_areas(uint32_t list, uint32_t header, uint32_t place);
  void register_mouse_areas(uint32_t list, uint32_t header, bool registered);
  void send_event(uint32_t id, uint32_t value);
  void bind_variable(uint32_t source);
  void read_variable(uint32_t source);
  void check_root(uint32_t element) const;
  void check_header(uint32_t header) const;
  [[noreturn]] void fault(const std::string& message) const { fail(calling_ + ": " + message); }

 private:
  bool in_image(uint32_t address, uint32_t length) const { return memory_.in_image(address, length); }
  uint32_t checked(uint32_t address, uint32_t length, const std::string& what) const {
    if (!in_image(address, length)) fail(what + " at " + hex(address) + " lies outside the module image");
    return address;
  }
  // Calls a module routine through the checking thunk; returns EAX, or the
  // double the routine returned on the x87 stack when `floating`.
  double call(uint32_t routine, std::vector<uint32_t> args, bool floating, const std::string& what);
  void gauge_routine(uint32_t field, const char* name, std::vector<uint32_t> args = {});
  // `name` is how the scenario line names the variable, `text` the value it gives.
  void set_variable(uint32_t token, const std::string& name, const std::string& text);
  void read_tree();
  void act(const model::ScenarioStep& played, model::TranscriptStep& step);

  winehost::LoadedModule m_;
  OwnMemory memory_{m_};
  gaugehost::Declarations declarations_;  // host variables and events, from the file beside the module
  model::HostVariables variables_{declarations_};
  uint32_t header_ = 0, root_ = 0;
  std::vector<ElementInfo> elements_;
  std::vector<MouseAreaInfo> areas_;
  uint32_t areas_address_ = 0;
  bool installed_ = false, registered_ = false;
  std::vector<uint8_t> host_record_ = std::vector<uint8_t>(kHostRecordSize);
  std::map<uint32_t, std::vector<uint8_t>> buffers_;  // text element -> its fenced buffer
  std::map<uint32_t, uint32_t> bound_;                // SourceVariable -> token
  std::vector<std::string> log_;  // the transcript lines of the current step
  std::vector<std::string> texts_, frames_;
  std::string calling_;
  uint16_t control_word_ = 0;
  unsigned calls_ = 0;
  bool flush_each_step_ = true;
  uint32_t services_[L::slot::table_size] = {};
};

// The service routines get only the module's arguments and no context, so they find their Host
// here. start() sets it, and with several sessions it moves on to each new Host.
Host* host = nullptr;

// The service table's entries: stdcall routines that hand over to the host.
#define SERVICE extern "C" __attribute__((stdcall))
// A stdcall routine removes its own arguments from the stack, so the number of parameters in each
// of these entries must match what the module pushes. A wrong count would shift the module's stack
// pointer.
SERVICE void query_elements(uint32_t root) { host->root_call("query_elements", {root}); }
SERVICE void install_elements(uint32_t root, uint32_t argument) { host->install_elements(root, argument); }
SERVICE void initialize_elements(uint32_t root) { host->root_call("initialize_elements", {root}); }
SERVICE void update_elements(uint32_t root) { host->root_call("update_elements", {root}); }
SERVICE void generate_elements(uint32_t root, uint32_t argument) { host->root_call("generate_elements", {root, argument}); }
SERVICE void draw_elements(uint32_t root) { host->root_call("draw_elements", {root}); }
SERVICE void kill_elements(uint32_t root) { host->kill_elements(root); }
SERVICE void install_mouse_areas(uint32_t list, uint32_t header, uint32_t place) {
  host->install_mouse_areas(list, header, place);
}
SERVICE void register_mouse_areas(uint32_t list, uint32_t header) { host->register_mouse_areas(list, header, true); }
SERVICE void unregister_mouse_areas(uint32_t list, uint32_t header) {
  host->register_mouse_areas(list, header, false);
}
SERVICE void send_event(uint32_t id, uint32_t value) { host->send_event(id, value); }
SERVICE void bind_variable(uint32_t source) { host->bind_variable(source); }
SERVICE void read_variable(uint32_t source) { host->read_variable(source); }

// Every other slot: a routine that names its slot and stops the run.
template <unsigned Slot>
__attribute__((stdcall)) void missing_slot() {
  // The slot number is a template argument because nothing in the call itself tells which entry
  // was used. The routine's own argument count is unknown but does not matter, as fault() does not
  // return.
  host->fault("called host service slot " + std::to_string(Slot) + ", which the host does not provide");
}
// Walks every slot and keeps the entries already set, so it must run after the provided services
// are stored.
template <unsigned... Slots>
void fill_missing(uint32_t* table, std::integer_sequence<unsigned, Slots...>) {
  ((table[Slots] = table[Slots] ? table[Slots] : uint32_t(uintptr_t(&missing_slot<Slots>))), ...);
}

// The module works with 32-bit addresses, so host addresses have to fit in 32 bits as well.
template <typename F>
uint32_t address_of(F* routine) {
  return uint32_t(uintptr_t(routine));
}

// The line reaches stdout only when the whole step has succeeded. Lines logged during start() are
// dropped, because play() clears the log before each step it plays.
void Host::service(const char* name, std::vector<uint32_t> args) {
  log_.push_back("call " + model::transcript_call(name, args, m_.base, m_.size, address_of(host_record_.data())));
}

void Host::check_root(uint32_t element) const {
  if (element != root_) fault("element argument " + hex(element) + " is not the root element " + hex(root_));
}
void Host::check_header(uint32_t header) const {
  if (header != header_) fault("GaugeHeader argument " + hex(header) + " is not the gauge's GaugeHeader " + hex(header_));
}

void Host::install_elements(uint32_t root, uint32_t argument) {
  service("install_elements", {root, argument});
  check_root(root);
  write_record_word(kStaticImage, root_, root_ + L::static_image::host_record, address_of(host_record_.data()));
  for (const ElementInfo& e : elements_) {
    if (e.kind != L::element::kind_string) continue;
    std::vector<uint8_t>& buffer = buffers_[e.address];
    if (buffer.empty()) buffer.assign(model::kFencedBufferSize, model::kGuardByte);
    write_record_word(kStringElement, e.address, e.address + L::string_element::string,
                      address_of(buffer.data() + model::kGuardSize));
  }
  installed_ = true;
}

void Host::kill_elements(uint32_t root) {
  service("kill_elements", {root});
  check_root(root);
  // This only blocks refresh(). The buffers stay allocated and the module's pointers to them stay
  // as they are.
  installed_ = false;
}

void Host::install_mouse_areas(uint32_t list, uint32_t header, uint32_t place) {
  service("install_mouse_areas", {list, header, place});
  check_header(header);
  uint32_t expected = word_at(root_ + L::static_image::host_record) + 4;
  if (place != expected)
    fault("third argument " + hex(place) + " is not the root's host_record + 4 (" + hex(expected) + ")");
  std::vector<MouseAreaInfo> areas;
  try {
    areas = model::read_mouse_areas(memory_, list);
  } catch (const model::RecordError& e) {
    fault(e.what());
  }
  areas_ = std::move(areas);
  areas_address_ = list;
}

// Serves both registering and unregistering. The list must be the one last installed, so
// registering before installing ends the run. Clicks have an effect only while registered_ is
// true.
void Host::register_mouse_areas(uint32_t list, uint32_t header, bool registered) {
  service(registered ? "register_mouse_areas" : "unregister_mouse_areas", {list, header});
  if (list != areas_address_)
    fault("mouse-area argument " + hex(list) + " is not the installed list " + hex(areas_address_));
  check_header(header);
  registered_ = registered;
}

void Host::send_event(uint32_t id, uint32_t value) {
  service("send_event", {id, value});
  // The host applies an event that sets a variable; others are only logged.
  if (const gaugehost::EventDeclaration* declared = declarations_.event(id); declared && declared->sets)
    variables_.set_by_event(*declared->sets, value);
}

void Host::bind_variable(uint32_t source) {
  service("bind_variable", {source});
  // read_variable writes to this address later without testing it again and relies on this check.
  if (!in_image(source, L::source_variable::size))
    fault("bind_variable was given a SourceVariable outside the module image");
  bound_[source] = word_at(source + L::source_variable::token);
}

void Host::read_variable(uint32_t source) {
  service("read_variable", {source});
  auto bound = bound_.find(source);
  if (bound == bound_.end()) fault("read_variable was given a SourceVariable that was never bound");
  const double value = variables_.value_of(bound->second).as_double();
  write_record(kSourceVariable, source, source + L::source_variable::value, &value, 8);
}

void Host::set_variable(uint32_t token, const std::string& name, const std::string& text) {
  const Variable current = variables_.value_of(token);
  const std::optional<Variable> value = model::variable_from_text(current, text);
  if (!value) throw std::runtime_error(model::value_refusal(name, current.is_integer, text));
  variables_.set(token, *value);
}

double Host::call(uint32_t routine, std::vector<uint32_t> args, bool floating, const std::string& what) {
  std::string outer = calling_;
  calling_ = what;
  winehost::mark("call " + what);
  zarn_checked_call(routine, args.data(), uint32_t(args.size()));
  CallRecord r = zarn_call_record;
  winehost::mark("end");
  ++calls_;
  if (r.esp_after != r.esp_expected) {
    int32_t off = int32_t(r.esp_after - r.esp_expected);
    fault("ESP off by " + std::to_string(off) + " after return" +
          (off < 0 ? " (" + std::to_string(-off) + " bytes of arguments left on the stack)" : ""));
  }
  struct Kept {
    const char* name;
    uint32_t before, after;
  } kept[] = {{"EBX", 0xBEEF0B0B, r.ebx}, {"ESI", 0xBEEF0505, r.esi}, {"EDI", 0xBEEF0D0D, r.edi}, {"EBP", 0xBEEF0B0F, r.ebp}};
  for (const Kept& k : kept)
    if (k.before != k.after) fault(std::string(k.name) + " not preserved (" + hex(k.before) + " became " + hex(k.after) + ")");
  if (r.eflags & 0x400) fault("returned with the direction flag set");
  // Registers in use by the tag word: eight values leave TOP where none do.
  unsigned depth = 0;
  for (unsigned reg = 0; reg < 8; ++reg) depth += ((r.tag_word >> (2 * reg)) & 3) != 3;
  const unsigned top = (r.status_word >> 11) & 7;
  const bool top_in_use = ((r.tag_word >> (2 * top)) & 3) != 3;
  if (floating && depth != 1) fault("x87 stack left with " + std::to_string(depth) + " values (one expected)");
  if (floating && !top_in_use) fault("x87 stack holds its one value below ST(0), which is empty");
  if (!floating && depth != 0) fault("x87 stack left with " + std::to_string(depth) + " values (none expected)");
  if (r.control_word != zarn_call_setup.control_word)
    fault("x87 control word changed from " + hex(zarn_call_setup.control_word) + " to " + hex(r.control_word));
  calling_ = outer;
  return floating ? r.result : double(r.eax);
}

// Reads the routine's address from the GaugeHeader at each call, so a change the module makes
// there takes effect. What the routine returns in EAX is ignored.
void Host::gauge_routine(uint32_t field, const char* name, std::vector<uint32_t> args) {
  uint32_t routine = word_at(header_ + field);
  if (!routine) fail(std::string("the GaugeHeader has no ") + name + " routine");
  call(checked(routine, 1, name), std::move(args), false, name);
}

void Host::start() {
  // Set before anything in the module runs, because module_init may already call services.
  host = this;
  uint16_t cw;
  // Read before this Host's first call into the module. zarn_call_setup is then reset from it,
  // which also undoes what the steps of an earlier session asked for.
  asm volatile("fnstcw %0" : "=m"(cw));
  control_word_ = cw;
  // Every call starts with the word Windows gave the thread and an aligned
  // stack, until a scenario asks for others.
  zarn_call_setup = {0, control_word_};
  // Both tags are checked before the host writes its table address, so a module laid out
  // differently is refused instead of being written to.
  if (word_at(m_.linkage + L::linkage::tag) != L::linkage::expected_tag) fail("Linkage tag is not 19");
  if (word_at(m_.import_table + L::import_table::tag) != L::import_table::expected_tag) fail("ImportTable tag is not 15");
  // The leading :: is needed because several Host members have the same names as these free
  // routines and would hide them.
  services_[L::slot::query_elements] = address_of(&::query_elements);
  services_[L::slot::install_elements] = address_of(&::install_elements);
  services_[L::slot::initialize_elements] = address_of(&::initialize_elements);
  services_[L::slot::update_elements] = address_of(&::update_elements);
  services_[L::slot::generate_elements] = address_of(&::generate_elements);
  services_[L::slot::draw_elements] = address_of(&::draw_elements);
  services_[L::slot::kill_elements] = address_of(&::kill_elements);
  services_[L::slot::install_mouse_areas] = address_of(&::install_mouse_areas);
  services_[L::slot::register_mouse_areas] = address_of(&::register_mouse_areas);
  services_[L::slot::unregister_mouse_areas] = address_of(&::unregister_mouse_areas);
  services_[L::slot::send_event] = address_of(&::send_event);
  services_[L::slot::bind_variable] = address_of(&::bind_variable);
  services_[L::slot::read_variable] = address_of(&::read_variable);
  fill_missing(services_, std::make_integer_sequence<unsigned, L::slot::table_size>{});
  // The table must be complete and its address in place before module_init, the first module
  // routine called here.
  write_record_word(kImportTable, m_.import_table, m_.import_table + L::import_table::services, address_of(services_));

  // The routine is optional; a zero word skips it.
  if (uint32_t init = word_at(m_.linkage + L::linkage::on_module_init))
    call(checked(init, 1, "module_init"), {}, false, "module_init");
  // Read after module_init, so anything that routine changes in the Linkage or the GaugeHeader is
  // already there.
  uint32_t header = word_at(m_.linkage + L::linkage::gauges);
  if (!header) fail("Linkage lists no gauge");
  header_ = checked(header, L::gauge_header::size, "the GaugeHeader");
  if (word_at(header_ + L::gauge_header::tag) != L::gauge_header::expected_tag) fail("GaugeHeader tag is not 610");
  read_tree();
}

// Windows has already run the entry routine while loading. This calls it once more with the three
// arguments of a DLL entry point (module base, reason, reserved), now under the checks of call().
uint32_t Host::entry_answer() {
  if (!m_.entry) fail("the module has no entry routine");
  return uint32_t(call(m_.entry, {m_.base, kDllProcessAttach, 0}, false, "library entry routine (process attach)"));
}

void Host::read_tree() {
  try {
    elements_ = model::read_element_tree(memory_, header_, [](const std::string&) {});
  } catch (const model::RecordError& e) {
    fail(e.what());
  }
  root_ = elements_.at(0).address;
}

void Host::refresh() {
  if (!installed_) fail("the gauge is not installed: install it before a refresh");
  gauge_routine(L::gauge_header::on_update, "gauge_update");
  texts_.clear();
  frames_.clear();
  for (size_t i = 0; i < elements_.size(); ++i) {
    const ElementInfo& e = elements_[i];
    bool hidden = word_at(e.address + L::element::draw_flags) & L::element::hidden;
    auto fill = [&](uint32_t source) {
      const Variable value = variables_.value_of(e.token);
      write_record(kSourceVariable, source, source + L::source_variable::value, model::source_value(value).data(), 8);
      return value;
    };
    std::string label = "element " + std::to_string(i + 1);
    if (e.kind == L::element::kind_string) {
      if (hidden) {
        texts_.push_back("");
        continue;
      }
      uint32_t source = e.address + L::string_element::sources;
      double shown = fill(source).as_double();
      if (e.source_callback) {
        shown = call(e.source_callback, {source}, true, "source callback of " + label);
        log_.push_back(model::transcript_callback("source", i, shown));
      }
      const uint32_t buffer = address_of(buffers_.at(e.address).data() + model::kGuardSize);
      model::fence_text_buffer(memory_, buffer);
      write_record_word(kStringElement, e.address, e.address + L::string_element::string, buffer);
      if (e.string_callback) {
        uint32_t words[2];
        std::memcpy(words, &shown, 8);
        double result = call(e.string_callback, {words[0], words[1]}, true, "string callback of " + label);
        log_.push_back(model::transcript_callback("string", i, result));
      }
      const model::TextLeft left = model::read_text_buffer(memory_, buffer);
      if (left.damaged) fail("string callback of " + label + ": wrote past its two-byte text buffer");
      texts_.push_back(left.text);
    } else if (e.kind == L::element::kind_icon) {
      if (hidden) {
        frames_.push_back("none");
        continue;
      }
      uint32_t source = e.address + L::icon::source;
      double frame = fill(source).as_double();
      if (e.source_callback) {
        frame = call(e.source_callback, {source}, true, "source callback of " + label);
        log_.push_back(model::transcript_callback("source", i, frame));
      }
      bool whole = frame >= 0 && frame < 4294967296.0 && frame == std::floor(frame);
      frames_.push_back(whole ? std::to_string(uint32_t(frame)) : "none");
    }
  }
  gauge_routine(L::gauge_header::on_draw, "gauge_draw");
}

void Host::act(const model::ScenarioStep& played, model::TranscriptStep& step) {
  using model::StepKind;
  const std::vector<std::string>& w = played.words;
  switch (played.kind) {
    case StepKind::install: gauge_routine(L::gauge_header::on_install, "gauge_install", {played.value}); break;
    case StepKind::kill: gauge_routine(L::gauge_header::on_kill, "gauge_kill"); break;
    case StepKind::initialize: gauge_routine(L::gauge_header::on_initialize, "gauge_initialize"); break;
    case StepKind::update: gauge_routine(L::gauge_header::on_update, "gauge_update"); break;
    case StepKind::draw: gauge_routine(L::gauge_header::on_draw, "gauge_draw"); break;
    case StepKind::query: gauge_routine(L::gauge_header::on_query, "gauge_query"); break;
    case StepKind::generate: gauge_routine(L::gauge_header::on_generate, "gauge_generate", {played.value}); break;
    case StepKind::set: {
      auto token = declarations_.token(w[1]);
      if (!token) throw std::runtime_error("unknown variable token \"" + w[1] + "\"");
      set_variable(*token, w[1], w[2]);
      break;
    }
    case StepKind::stack_alignment: zarn_call_setup.alignment = played.value; break;
    case StepKind::x87_control_word: zarn_call_setup.control_word = uint16_t(played.value); break;
    case StepKind::refresh:
      refresh();
      step.refreshed = true;
      step.texts = texts_;
      step.frames = frames_;
      for (const ElementInfo& e : elements_) step.flags.push_back(word_at(e.address + L::element::draw_flags));
      break;
    case StepKind::click: {
      const int x = played.x, y = played.y;
      step.clicked = true;
      if (!registered_) return;
      std::optional<size_t> hit = model::hit_area(areas_, x, y);
      if (!hit) return;
      step.area = *hit + 1;
      const MouseAreaInfo& a = areas_[*hit];
      std::string what = "handler of area " + std::to_string(*hit + 1);
      if (a.handler) {
        uint32_t answer = uint32_t(call(a.handler, {uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF), kMouseClickFlags}, false, what));
        if (answer != 1) fail(what + ": returned " + std::to_string(answer) + ", not 1");
      } else if (a.event_id) {
        service("area_event", {a.event_id});
      }
      break;
    }
    case StepKind::snapshot:
    case StepKind::expect:
      break;  // only gaugehost draws and checks; neither acts on the gauge
  }
}

void Host::play(std::istream& script, const std::string& name) {
  // The whole script is read before the first step runs. A refused line is reported only after the
  // loop, so the steps that were read come out first.
  const model::Scenario scenario = model::read_scenario(script);
  for (const model::ScenarioStep& played : scenario.steps) {
    if (!played.acts()) continue;
    try {
      // Each step shows only the calls made during it.
      log_.clear();
      model::TranscriptStep step;
      step.line = model::trim_line(played.text);
      act(played, step);
      step.calls = log_;
      std::cout << model::format_step(step);
      if (flush_each_step_) std::cout.flush();
    } catch (const std::exception& e) {
      // Gives errors the form NAME:LINE: problem, with the line of the step being played.
      fail(name + ":" + std::to_string(played.line) + ": " + e.what());
    }
  }
  if (scenario.refusal) fail(name + ":" + std::to_string(scenario.refusal->line) + ": " + scenario.refusal->problem);
}

void Host::unload() {
  log_.clear();
  if (uint32_t deinit = word_at(m_.linkage + L::linkage::on_module_deinit))
    call(checked(deinit, 1, "module_deinit"), {}, false, "module_deinit");
  // The loader runs the module's TLS callbacks and entry routine for the
  // detach, which winehost does not call itself.
  calling_ = "FreeLibrary";
  winehost::mark("call unload");
  winehost::free_module(m_);
  winehost::mark("end");
  calling_.clear();
  model::TranscriptStep step;
  step.line = model::kUnloadStep;
  step.calls = log_;
  std::cout << model::format_step(step);
  if (flush_each_step_) std::cout.flush();
}

int usage() {
  std::fprintf(stderr,
               "usage: winehost run FILE.gau SCENARIO [--relocate] [--mark-calls]\n"
               "       winehost sessions FILE.gau SESSIONS [--relocate]\n"
               "       winehost facts FILE.gau [--relocate]\n"
               "       winehost wsprintf SEED COUNT\n"
               "       winehost printf SEED COUNT\n"
               "       winehost exports DLL...\n");
  return 2;
}

// Any error in the declarations ends the run through fail() instead of leaving as an exception.
gaugehost::Declarations declarations_of(const std::string& module) {
  try {
    gaugehost::Declarations declarations = gaugehost::read_declarations_beside(module);
    declarations.resolve(gaugehost::declaration_path(module));
    return declarations;
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

std::string read_all(const std::string& path) {
  // Binary mode keeps the file's bytes as they are, without line-end translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path + ": cannot open the scenario");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The module being played, for the fault report.
winehost::LoadedModule current_module;

// The module's load, marked in Wine's call trace, and where it lies.
winehost::LoadedModule load_marked(const std::string& module, bool relocate) {
  winehost::mark("call load");
  winehost::LoadedModule loaded = winehost::load_module(module, relocate);
  winehost::mark("end");
  winehost::mark("module at " + hex(loaded.base) + ", " + hex(loaded.size) + " bytes");
  return loaded;
}

// Plays every session of a file ("# session SEED" starts each) on a fresh
// load of the module, to its unload, so no session sees what an earlier one
// left in it. Prints each session's marker line and its transcript.
int play_sessions(const std::string& module, const std::string& path, bool relocate) {
  const gaugehost::Declarations declarations = declarations_of(module);
  const std::string text = read_all(path);
  for (const std::string& session : generate::split_sessions(text)) {
    std::cout << session.substr(0, session.find('\n')) << "\n";
    current_module = winehost::load_module(module, relocate);
    Host gauge(current_module, declarations);
    gauge.flush_each_step(false);
    winehost::report_faults(&current_module, gauge.calling());
    gauge.start();
    std::istringstream script(session);
    gauge.play(script, path);
    gauge.unload();
    winehost::report_faults(nullptr, nullptr);
  }
  return 0;
}

// Runs `count` cases of the wsprintfA corpus through USER32's wsprintfA and
// prints one result line for each.
int play_wsprintf(uint64_t seed, size_t count) {
  uint32_t wsprintf = winehost::system_routine("user32.dll", "wsprintfA");
  uint8_t* buffer = winehost::guarded_buffer(generate::kWsprintfBuffer);
  for (size_t i = 0; i < count; ++i) {
    generate::WsprintfCase c = generate::wsprintf_case(seed, i);
    std::vector<std::vector<uint16_t>> wide;  // keeps the wide strings alive for the call
    // Words the case does not fill stay 0, and every call passes the same number of words whatever
    // the format uses.
    uint32_t words[2 + generate::kWsprintfWords] = {address_of(buffer), address_of(c.format.c_str())};
    for (size_t k = 0; k < c.args.size() && k < generate::kWsprintfWords; ++k) {
      const generate::WsprintfArgument& a = c.args[k];
      switch (a.kind) {
        case generate::WsprintfArgument::Kind::word: words[2 + k] = a.word; break;
        case generate::WsprintfArgument::Kind::null_text: words[2 + k] = 0; break;
        case generate::WsprintfArgument::Kind::text: words[2 + k] = address_of(a.text.c_str()); break;
        case generate::WsprintfArgument::Kind::wide_text:
          wide.push_back(a.wide);
          // The terminator goes in before the address is taken, because adding it may move the
          // data. When `wide` itself grows, the inner vectors are moved and their data stays in
          // place, so addresses already in `words` remain valid.
          wide.back().push_back(0);
          words[2 + k] = address_of(wide.back().data());
          break;
      }
    }
    // Refilled for each case so that nothing of the previous output is left in the buffer.
    std::fill(buffer, buffer + generate::kWsprintfBuffer, generate::kWsprintfFill);
    // Carries the arguments through run_guarded's single data pointer, since its callback captures
    // nothing.
    struct Call {
      uint32_t routine;
      uint32_t* words;
    } call{wsprintf, words};
    bool returned = winehost::run_guarded(
        [](void* data) {
          auto* c = static_cast<Call*>(data);
          // wsprintfA leaves its arguments for the caller to remove, unlike the stdcall routines
          // Host::call handles. Only EAX is taken from the record here, without the stack check.
          zarn_checked_call(c->routine, c->words, 2 + generate::kWsprintfWords);
        },
        &call);
    // A case that faults has a word the format reads as a pointer: the
    // corpus means to hold none, so the line shows up as a difference.
    std::cout << (returned ? generate::wsprintf_result(i, zarn_call_record.eax, buffer)
                           : generate::wsprintf_fault(i))
              << "\n";
  }
  return 0;
}

}  // namespace

// What a fault names as running once the host has returned: the exit
// functions the module registered with msvcrt run at the process's end.
const std::string kProcessExit = "process exit";

int host_main(const std::vector<std::string>& arguments) {
  std::vector<std::string> args;
  bool relocate = false, mark_calls = false;
  for (const std::string& a : arguments) {
    if (a == "--relocate") relocate = true;
    else if (a == "--mark-calls") mark_calls = true;
    else args.push_back(a);
  }
  if (args.size() < 2 || (mark_calls && args[0] != "run")) return usage();
  const std::string& command = args[0];
  if (command == "wsprintf" && args.size() == 3 && !relocate) {
    auto seed = gaugehost::parse_word(args[1]);
    auto count = gaugehost::parse_word(args[2]);
    if (!seed || !count) return usage();
    return play_wsprintf(*seed, *count);
  }
  if (command == "printf" && args.size() == 3 && !relocate) {
    auto seed = gaugehost::parse_word(args[1]);
    auto count = gaugehost::parse_word(args[2]);
    if (!seed || !count) return usage();
    return winehost::play_printf(*seed, *count);
  }
  if (command == "exports" && !relocate) {
    winehost::print_exports({args.begin() + 1, args.end()});
    return 0;
  }
  if (command == "sessions" && args.size() == 3) return play_sessions(args[1], args[2], relocate);
  if (!(command == "run" && args.size() == 3) && !(command == "facts" && args.size() == 2)) return usage();

  std::ifstream script;
  if (command == "run") {
    script.open(args[2]);
    if (!script) fail(args[2] + ": cannot open the scenario");
  }
  gaugehost::Declarations declarations = declarations_of(args[1]);
  winehost::mark_calls(mark_calls);
  current_module = load_marked(args[1], relocate);
  const winehost::LoadedModule& module = current_module;
  Host gauge(module, std::move(declarations));
  winehost::report_faults(&current_module, gauge.calling());
  gauge.start();
  if (command == "run") {
    gauge.play(script, args[2]);
    gauge.unload();
    // From here on only the process's end runs module code: the exit
    // functions the module registered with msvcrt, in an unloaded module.
    winehost::report_faults(&current_module, &kProcessExit);
    winehost::mark("call exit");
    return 0;
  }
  // What only a real Windows system can tell about the module.
  uint32_t answer = gauge.entry_answer();
  std::printf("loaded %s\n", module.base == module.preferred_base ? "at its preferred base" : "away from its preferred base");
  std::printf("entry routine, called again by address for process attach: %u\n", unsigned(answer));
  std::printf("wsprintfA import bound to USER32's wsprintfA: %s\n", winehost::wsprintf_bound(module) ? "yes" : "no");
  std::istringstream session("install\ninitialize\nrefresh\n");
  std::ostringstream ignored;
  std::streambuf* out = std::cout.rdbuf(ignored.rdbuf());
  gauge.play(session, "(facts)");
  std::cout.rdbuf(out);
  std::printf("texts written by the module through wsprintfA:");
  for (const std::string& text : gauge.texts()) std::printf(" \"%s\"", text.c_str());
  std::printf("\nx87 control word as Windows set it, kept by every call into the module: %s\n",
              hex(gauge.control_word_at_start()).c_str());
  std::printf("calls into the module: %u\n", gauge.calls());
  return 0;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Comes before the module is loaded, because loading it already runs its entry routine.
  winehost::prevent_data_execution();
  // On a new thread start() finds the control word Windows gives a thread, not one that the C
  // runtime's startup may have set on the main thread.
  int status = winehost::on_fresh_thread([&] { return host_main(args); });
  std::fflush(stdout);
  return status;
}
