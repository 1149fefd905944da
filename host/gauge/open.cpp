// Opening a module: loading the image into the machine, the library entry
// routine, finding Linkage and ImportTable, handing over the service table,
// module_init, the GaugeHeader and its element tree; and closing it again.
#include <algorithm>
#include <filesystem>

#include "gauge/layout.h"
#include "gauge/names.h"
#include "gauge/state.h"
#include "machine/user32.h"

namespace gaugehost {

namespace L = layout;

namespace {

// The reason codes Windows passes as the second of three arguments to a TLS callback or library
// entry routine; the first is the module's base, the third is 0 here.
constexpr uint32_t kDllProcessDetach = 0, kDllProcessAttach = 1;

// Drops the folder and a trailing ".gau", so "panels/Zarn.radio.gau" gives "Zarn.radio". The match
// is case-sensitive, and a file called just ".gau" keeps its name, since the result would
// otherwise be empty.
std::string module_name_of(const std::string& path) {
  std::string file = std::filesystem::path(path).filename().string();
  if (file.size() > 4 && file.compare(file.size() - 4, 4, ".gau") == 0) file.resize(file.size() - 4);
  return file;
}

// `record` is the address of the tag word itself, so callers add the tag's offset, and they check
// that the whole record lies in the image first.
void expect_tag(const Machine& machine, uint32_t record, uint32_t expected, const char* what) {
  if (uint32_t tag = machine.read32(record); tag != expected)
    throw LoadError(std::string(what) + " tag is " + std::to_string(tag) + ", expected " + std::to_string(expected));
}

}  // namespace

std::unique_ptr<Gauge> Gauge::open(const std::string& path, Options options) {
  std::vector<uint8_t> file = read_file(path);
  Declarations declarations = read_declarations_beside(path);
  declarations.merge(options.declarations);
  // Names are resolved only after the merge, so an event from the options can set a variable that
  // only the file declares, and the other way round.
  declarations.resolve("the command line");
  options.declarations = std::move(declarations);
  // A symbol map the caller supplied wins; the one beside the module is only the fallback.
  if (!options.symbols) options.symbols = read_symbol_map_beside(path);
  options.module_path = path;
  // The constructor already runs module code, so declarations, symbols and path must be in
  // `options` before this move. `file_name` is set only afterwards.
  auto gauge = std::make_unique<Gauge>(parse_pe(file), std::move(options));
  gauge->state_->file_name = std::filesystem::path(path).filename().string();
  // A mismatch only warns: the gauge stays usable under the name its GaugeHeader gives.
  if (std::string expected = module_name_of(path); gauge->name() != expected)
    gauge->state_->warn("the GaugeHeader names the gauge \"" + gauge->name() + "\", but its file name says \"" +
                        expected + "\"");
  gauge->state_->check_elements_on_panel();
  return gauge;
}

// The map is keyed by addresses at the module's preferred base, so a loaded address is shifted
// back first: with base 0x20000000 and preferred base 0x10000000, 0x20001234 is looked up as
// 0x10001234.
std::string Gauge::function_name(uint32_t address) const {
  const auto& symbols = state_->options.symbols;
  return symbols ? symbols->name_of(address - state_->base() + state_->image.image_base) : std::string();
}

Gauge::Gauge(PeImage image, Options options) : state_(std::make_unique<State>(std::move(image), std::move(options))) {}

// Takes the module from a parsed image to a checked element tree. Anything thrown on the way
// leaves no Gauge behind, so later code can rely on the records found here. The parameters are
// moved from at once; the body must use the members.
Gauge::State::State(PeImage image_, Options options_) : image(std::move(image_)), options(std::move(options_)) {
  machine = std::make_unique<Machine>(
      Machine::Options{.instruction_budget = options.instruction_budget, .deadline_ms = options.deadline_ms});
  // Set before any module code runs, or the listener would miss the calls made during the load.
  machine->listen(options.calls);
  provide_user32(*machine);
  const std::filesystem::path path(options.module_path);
  // A bare file name has an empty parent path; "." then stands for the current folder. With the
  // option off the folder stays empty.
  const std::string folder = !options.dlls_beside_gauge ? "" : path.has_parent_path() ? path.parent_path().string() : ".";
  process = std::make_unique<windows::Process>(*machine, folder, options.verify_heap);
  // An image that came without a path goes by the DLL name in its export directory.
  const std::string file = options.module_path.empty() ? image.export_dll_name : path.filename().string();
  try {
    process->load_gauge(image, options.base, file);
  } catch (const LoadError& refused) {
    // Say so when the DLLs Windows lacks lie beside the gauge after all.
    const std::vector<std::string> foreign = windows::Process::foreign_dlls(image);
    const std::filesystem::path beside = path.has_parent_path() ? path.parent_path() : ".";
    // With an error code, a file that cannot be examined counts as absent instead of throwing and
    // hiding the original refusal.
    std::error_code error;
    // The hint is given only if it would help with every foreign DLL. The emptiness test is needed
    // because all_of is true for an empty list.
    const bool all_beside = !options.dlls_beside_gauge && !foreign.empty() && !options.module_path.empty() &&
                            std::all_of(foreign.begin(), foreign.end(), [&](const std::string& dll) {
                              // Only a plain file name of the folder, as the loader would take it.
                              return dll.find_first_of("/\\:") == std::string::npos && dll != ".." &&
                                     std::filesystem::is_regular_file(beside / dll, error);
                            });
    if (!all_beside) throw;
    throw LoadError(std::string(refused.what()) + " (" + (foreign.size() == 1 ? "it lies" : "they lie") +
                    " beside it: --dlls-beside-gauge loads " + (foreign.size() == 1 ? "it" : "them") + " from there)");
  }
  if (options.symbols)
    machine->set_address_namer([this](uint32_t address) {
      return options.symbols->name_of(address - base() + this->image.image_base);
    });
  // Both settings apply to every call into the module, so they precede the first one, the attach
  // below.
  machine->set_stack_alignment(options.stack_alignment);
  machine->set_x87_control_word(options.x87_control_word);

  // The loader runs the DLLs' TLS callbacks and entry routines, each DLL
  // after the ones it needs, then the module's own; a module that refuses
  // is not loaded.
  process->attach_libraries();
  machine->run_tls_callbacks(base(), kDllProcessAttach, "process attach");
  // An entry point of 0 means the module has no entry routine; calling it would jump to the
  // image's header.
  if (image.entry_point_rva != 0) {
    GuestArg args[] = {base(), kDllProcessAttach, 0u};
    CallOutcome outcome =
        machine->call(base() + image.entry_point_rva, args, Returns::integer, "library entry routine (process attach)");
    if (outcome.eax != 1)
      throw LoadError("library entry routine refused the load: it returned " + std::to_string(outcome.eax) +
                      " for process attach");
  }

  const ExportedSymbol* linkage_export = image.find_export("Linkage");
  const ExportedSymbol* imports_export = image.find_export("ImportTable");
  if (!linkage_export) throw LoadError("the module exports no Linkage record");
  if (!imports_export) throw LoadError("the module exports no ImportTable record");
  // Checking each record over its full size lets the later reads at fixed offsets inside it go
  // unchecked.
  linkage = check_in_image(*machine, base() + linkage_export->rva, L::linkage::size, "Linkage");
  import_table = check_in_image(*machine, base() + imports_export->rva, L::import_table::size, "ImportTable");
  expect_tag(*machine, linkage + L::linkage::tag, L::linkage::expected_tag, "Linkage");
  expect_tag(*machine, import_table + L::import_table::tag, L::import_table::expected_tag, "ImportTable");

  bind_services();
  try {
    write_record_word(HostField::service_table, import_table, import_table + L::import_table::services, services);
  } catch (const GuestFault& refused) {
    // Before any routine of the module runs: the module is refused.
    throw LoadError(refused.problem);
  }

  process->mark_loaded();
  // A zero word means the module has no such routine. Otherwise the address must lie inside the
  // image before it is called.
  if (uint32_t on_init = machine->read32(linkage + L::linkage::on_module_init))
    machine->call(check_in_image(*machine, on_init, 1, "module_init"), {}, Returns::nothing, "module_init");

  // Read after module_init, so a value that routine stores here is the one used. The word is the
  // GaugeHeader's address itself, and only this one gauge is opened.
  const uint32_t first_gauge = machine->read32(linkage + L::linkage::gauges);
  if (first_gauge == 0) throw LoadError("Linkage lists no gauge");
  header = check_in_image(*machine, first_gauge, L::gauge_header::size, "the GaugeHeader");
  expect_tag(*machine, header + L::gauge_header::tag, L::gauge_header::expected_tag, "GaugeHeader");
  // Only the name's first byte is checked against the image; the read is limited by the 256 passed
  // to it.
  const uint32_t name_address = machine->read32(header + L::gauge_header::name);
  check_in_image(*machine, name_address, 1, "the gauge name");
  name = machine->read_cstring(name_address, 256);

  elements = read_element_tree(*machine, header, [this](std::string note) { notes.push_back(std::move(note)); });
  // These vectors run parallel to `elements`: index i means the same element in each, so their
  // sizes must stay equal.
  text_buffers.assign(elements.size(), 0);
  shown.assign(elements.size(), {});
  for (size_t i = 0; i < elements.size(); ++i) {
    source_callback_names.push_back("source callback of " + elements[i].label(i));
    string_callback_names.push_back("string callback of " + elements[i].label(i));
  }
}

// Defined here, where State is a complete type; the header only declares it, and unique_ptr needs
// the full type to delete it.
Gauge::~Gauge() = default;

// The host's last calls into the module, as it closes: module_deinit, then
// FreeLibrary's detach (the module's TLS callbacks and entry routine, then
// the DLLs it needs, in the reverse order of attach), then the end of the
// process. A fault anywhere is the module's like any other; nothing of the
// module runs after this.
void Gauge::unload() {
  State& s = *state_;
  if (s.closed) throw std::logic_error("the module is unloaded already");
  // Set before the first call, so a fault partway still counts as closed and a second attempt
  // cannot run module_deinit again.
  s.closed = true;
  if (const uint32_t on_deinit = s.linkage ? s.machine->read32(s.linkage + L::linkage::on_module_deinit) : 0)
    s.machine->call(on_deinit, {}, Returns::nothing, "module_deinit");
  s.machine->run_tls_callbacks(s.base(), kDllProcessDetach, "process detach");
  // Unlike at attach, the routine's answer is ignored: a detach cannot be refused.
  if (s.image.entry_point_rva != 0) {
    GuestArg args[] = {s.base(), kDllProcessDetach, 0u};
    s.machine->call(s.base() + s.image.entry_point_rva, args, Returns::integer, "library entry routine (detach)");
  }
  // The DLLs go after the module, whose own detach code may still call them.
  s.process->detach_libraries();
  s.process->end();
  // Comes last, because the exit functions run by end() may still release what the module holds.
  s.process->check_unloaded();
}

const PeImage& Gauge::image() const { return state_->image; }
std::vector<std::pair<std::string, uint32_t>> Gauge::libraries() const {
  std::vector<std::pair<std::string, uint32_t>> loaded;
  for (const windows::Process::Library& library : state_->process->libraries()) loaded.emplace_back(library.name, library.base);
  return loaded;
}
Machine& Gauge::machine() { return *state_->machine; }
windows::Process& Gauge::process() { return *state_->process; }
uint32_t Gauge::base() const { return state_->base(); }
uint32_t Gauge::linkage() const { return state_->linkage; }
uint32_t Gauge::import_table() const { return state_->import_table; }
uint32_t Gauge::header() const { return state_->header; }
uint32_t Gauge::services_table() const { return state_->services; }
uint32_t Gauge::host_record() const { return state_->host_record; }
const std::string& Gauge::name() const { return state_->name; }
const Declarations& Gauge::declarations() const { return state_->options.declarations; }
std::string Gauge::declaration_file() const { return state_->declaration_file(); }
// Built from the bare file name, so hints show "Zarn.radio.gau.json" without a folder. While the
// constructor runs, the name is still empty and the general wording is used.
std::string Gauge::State::declaration_file() const {
  return file_name.empty() ? "the declaration file" : declaration_path(file_name);
}
const std::vector<ElementInfo>& Gauge::elements() const { return state_->elements; }
const std::vector<MouseAreaInfo>& Gauge::mouse_areas() const { return state_->areas; }

}  // namespace gaugehost
