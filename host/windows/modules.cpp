// The process's modules as Windows' loader keeps them: the host's own DLLs
// (a page of headers each, their exports the rows), the gauge, and the DLLs
// the gauge needs that are not Windows' own, loaded from the library folder
// each with its relocations, imports, TLS and entry routine. Imports are
// bound to rows, to another module's exports (forwarders followed) or to a
// trap; the DLLs attach after the DLLs they need and detach in the reverse
// order, as Windows runs them.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "machine/hex.h"
#include "machine/memory_layout.h"
#include "machine/thread_block.h"
#include "windows/process.h"

namespace gaugehost::windows {
namespace {

constexpr uint32_t kProcessDetach = 0, kProcessAttach = 1;
constexpr size_t kMostLibraries = 64;      // DLLs loaded for one gauge; runtimes need two
constexpr unsigned kLongestForwarding = 8;  // exports forwarded to exports, at most

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// The DLLs every Windows has, by file name: the system's own, whatever the
// host provides of them. Redistributable runtimes (msvcr*, msvcp*,
// vcruntime*) and the toolchains' own DLLs are not among them.
constexpr std::string_view kWindowsDlls[] = {
    "advapi32.dll", "avicap32.dll", "avifil32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "d3d8.dll",
    "d3d9.dll",     "ddraw.dll",    "dinput.dll",   "dinput8.dll",  "dsound.dll",   "gdi32.dll",   "glu32.dll",
    "imm32.dll",    "kernel32.dll", "mpr.dll",      "msacm32.dll",  "msimg32.dll",  "msvcrt.dll",  "netapi32.dll",
    "ntdll.dll",    "ole32.dll",    "oleaut32.dll", "olepro32.dll", "opengl32.dll", "psapi.dll",   "rpcrt4.dll",
    "secur32.dll",  "setupapi.dll", "shell32.dll",  "shlwapi.dll",  "ucrtbase.dll", "user32.dll",  "userenv.dll",
    "uxtheme.dll",  "version.dll",  "winmm.dll",    "winspool.drv", "wininet.dll",  "ws2_32.dll",  "wsock32.dll",
    "dbghelp.dll",  "iphlpapi.dll", "urlmon.dll",   "dwmapi.dll",   "powrprof.dll", "bcrypt.dll",  "msvfw32.dll",
};

// The host's DLLs, each with a page of headers its handle points at.
constexpr std::string_view kHostDlls[] = {"ntdll.dll", "KERNEL32.dll", "msvcrt.dll", "USER32.dll"};

bool is_host_dll(const std::string& key) {
  return std::any_of(std::begin(kHostDlls), std::end(kHostDlls), [&](std::string_view dll) { return lower(dll) == key; });
}

// Minimal PE headers for a page that stands for an image: what code that
// looks at a module handle's headers finds there.
std::vector<uint8_t> headers_page(uint32_t base, bool dll) {
  std::vector<uint8_t> page(layout::page_size, 0);
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(page.data() + at, &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(page.data() + at, &v, 4); };
  put16(0, 0x5a4d);                 // "MZ"
  put32(0x3c, 0x40);                // e_lfanew
  put32(0x40, 0x00004550);          // "PE\0\0"
  put16(0x44, 0x14c);               // i386
  put16(0x54, 0xe0);                // optional header size
  put16(0x56, dll ? 0x2102 : 0x0102);
  put16(0x58, 0x10b);               // PE32
  put32(0x58 + 28, base);           // ImageBase
  put32(0x58 + 32, layout::page_size);
  put32(0x58 + 36, 0x200);
  put32(0x58 + 56, layout::page_size);  // SizeOfImage
  put32(0x58 + 60, 0x200);              // SizeOfHeaders
  return page;
}

std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The file in `folder` whose name is `key` in any case, as Windows' file
// names are; "" when there is none.
std::string file_in(const std::string& folder, const std::string& key) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (lower(entry.path().filename().string()) != key) continue;
    if (entry.is_regular_file(error)) return entry.path().string();
  }
  return "";
}

constexpr uint16_t IMAGE_FILE_DLL = 0x2000;

}  // namespace

std::string module_key(std::string_view name) {
  if (size_t slash = name.find_last_of("\\/"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string key = lower(name);
  if (!key.empty() && key.back() == '.')
    key.pop_back();
  else if (key.find('.') == std::string::npos)
    key += ".dll";
  return key;
}

bool is_windows_dll(std::string_view dll) {
  const std::string key = module_key(dll);
  if (key.starts_with("api-ms-win-") || key.starts_with("ext-ms-win-")) return true;
  return std::find(std::begin(kWindowsDlls), std::end(kWindowsDlls), key) != std::end(kWindowsDlls);
}

std::vector<std::string> Process::foreign_dlls(const PeImage& image) {
  std::vector<std::string> foreign;
  for (const ImportedFunction& import : image.imports)
    if (!is_windows_dll(import.dll) &&
        std::none_of(foreign.begin(), foreign.end(), [&](const std::string& f) { return module_key(f) == module_key(import.dll); }))
      foreign.push_back(import.dll);
  return foreign;
}

void Process::check_imports(const PeImage& image) {
  const std::vector<std::string> foreign = foreign_dlls(image);
  if (foreign.empty()) return;
  const bool one = foreign.size() == 1;
  throw LoadError("needs " + listed(foreign) + ", which Windows does not have: link " + (one ? "it" : "them") +
                  " statically or ship " + (one ? "it" : "them") + " beside the gauge");
}

void Process::add_host_dlls() {
  for (std::string_view dll : kHostDlls) {
    const uint32_t page = (machine_.allocate(2 * layout::page_size, false) + layout::page_size - 1) & ~(layout::page_size - 1);
    machine_.write(page, headers_page(page, true));
    add_module(std::string(dll), page, nullptr);
  }
  machine_.set_import_resolver([this](const std::string& dll, const std::string& name) { return resolve(dll, name); });
}

Process::Module& Process::add_module(std::string display_name, uint32_t base, const PeImage* image) {
  modules_.push_back({.name = module_key(display_name), .display_name = std::move(display_name), .base = base,
                      .image = image, .references = 1, .unloaded = false});
  return modules_.back();
}

void Process::load_gauge(const PeImage& image, uint32_t base, std::string file_name) {
  if (library_folder_.empty()) check_imports(image);
  const uint32_t at = machine_.map_image(image, base, "");
  add_module(file_name, at, &image);
  importers_.push_back(file_name);
  machine_.bind_imports(image, at);
  importers_.pop_back();
}

std::vector<Process::Library> Process::libraries() const {
  std::vector<Library> loaded;
  for (size_t index : init_order_) loaded.push_back({modules_[index].display_name, modules_[index].base});
  return loaded;
}

size_t Process::load_library(const std::string& dll) {
  const std::string importer = importers_.empty() ? "the gauge" : importers_.back();
  const std::string key = module_key(dll);
  // The name comes from the module: it may name a file of the folder, no
  // other place.
  if (key.find_first_of("/\\:") != std::string::npos || dll.find_first_of("/\\:") != std::string::npos || key == "." ||
      key == "..")
    throw LoadError(importer + " imports from \"" + dll + "\", which is not a plain file name");
  const std::string path = file_in(library_folder_, key);
  if (path.empty())
    throw LoadError(importer + " needs " + dll + ", which Windows does not have and which is not beside the gauge in " +
                    library_folder_ + " (Windows refuses the load: error 126)");
  if (init_order_.size() == kMostLibraries)
    throw LoadError("more than " + std::to_string(kMostLibraries) + " DLLs beside the gauge are needed");
  auto image = std::make_unique<PeImage>();
  try {
    *image = parse_pe(read_file(path));
  } catch (const LoadError& error) {
    throw LoadError(dll + " beside the gauge: " + error.what());
  }
  if (!(image->characteristics & IMAGE_FILE_DLL)) throw LoadError(dll + " beside the gauge is not a DLL");
  const std::string name = std::filesystem::path(path).filename().string();
  const uint32_t base = machine_.map_image(*image, 0, name);
  add_module(name, base, image.get());
  const size_t index = modules_.size() - 1;
  PeImage& loaded = *image;
  library_images_.push_back(std::move(image));
  importers_.push_back(name);
  machine_.bind_imports(loaded, base);
  importers_.pop_back();
  // Mapped, the image's bytes are the machine's; a runtime's are megabytes.
  std::vector<uint8_t>().swap(loaded.image);
  init_order_.push_back(index);
  return index;
}

uint32_t Process::resolve(const std::string& dll, const std::string& name, unsigned depth) {
  const std::string key = module_key(dll);
  if (is_host_dll(key)) return export_of(dll, name);
  const Module* module = module_named(key);
  if (!module || !module->image) {
    if (is_windows_dll(key) || library_folder_.empty()) return 0;
    module = &modules_[load_library(dll)];
  }
  if (depth > kLongestForwarding) throw LoadError(dll + "!" + name + " is forwarded too many times");
  if (std::optional<uint32_t> address = export_address(*module, name, depth)) return *address;
  const std::string importer = importers_.empty() ? "the gauge" : importers_.back();
  throw LoadError(importer + " imports " + name + " from " + module->display_name +
                  ", which does not export it (Windows refuses the load: error 127)");
}

std::optional<uint32_t> Process::export_address(const Module& module, std::string_view name, unsigned depth) {
  if (!module.image) {
    const uint32_t address = export_of(module.display_name, name);
    return address ? std::optional(address) : std::nullopt;
  }
  const bool by_ordinal = name.starts_with('#');
  for (const ExportedSymbol& e : module.image->exports) {
    if (by_ordinal ? "#" + std::to_string(e.ordinal) != name : e.name != name) continue;
    if (e.forwarder.empty()) return module.base + e.rva;
    // "OTHER.function" or "OTHER.#12": the export another DLL's.
    const size_t dot = e.forwarder.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return resolve(e.forwarder.substr(0, dot), e.forwarder.substr(dot + 1), depth + 1);
  }
  return std::nullopt;
}

void Process::run_library(size_t index, uint32_t reason) {
  const Module& module = modules_[index];
  const std::string stage = module.display_name + (reason == kProcessAttach ? ", process attach" : ", process detach");
  machine_.run_tls_callbacks(module.base, reason, stage);
  if (module.image->entry_point_rva == 0) return;
  const GuestArg args[] = {module.base, reason, 0u};
  const std::string routine = "entry routine of " + stage;
  const CallOutcome outcome = machine_.call(module.base + module.image->entry_point_rva, args, Returns::integer, routine);
  if (reason == kProcessAttach && outcome.eax == 0)
    throw LoadError(module.display_name + "'s entry routine refused the load: it returned FALSE for process attach");
}

void Process::attach_libraries() {
  for (size_t index : init_order_) run_library(index, kProcessAttach);
}

void Process::detach_libraries() {
  for (auto index = init_order_.rbegin(); index != init_order_.rend(); ++index) {
    run_library(*index, kProcessDetach);
    modules_[*index].unloaded = true;
  }
}

void Process::end() {
  for (Module& module : modules_)
    if (module.image) module.unloaded = true;
  for (size_t i = exit_functions.size(); i-- > 0;) {
    const uint32_t function = exit_functions[i];
    for (const Module& module : modules_)
      if (module.image && function - module.base < module.image->size_of_image)
        throw GuestFault("exit function " + std::to_string(i + 1) + " (process exit)", function,
                         "the function registered with atexit or _onexit lies in " + module.display_name +
                             ", which was unloaded before the process ended: Windows faults running it");
    machine_.call(function, {}, Returns::nothing, "exit function " + std::to_string(i + 1) + " (process exit)");
  }
}

const Process::Module* Process::module_named(std::string name) {
  const std::string key = module_key(name);
  for (const Module& module : modules_)
    if (module.name == key && !module.unloaded) return &module;
  return nullptr;
}

Process::Module* Process::module_at(uint32_t handle) {
  for (Module& module : modules_)
    if (module.base == handle && !module.unloaded) return &module;
  return nullptr;
}

uint32_t Process::process_image() {
  if (!process_image_) {
    process_image_ = (machine_.allocate(2 * layout::page_size, false) + layout::page_size - 1) & ~(layout::page_size - 1);
    machine_.write(process_image_, headers_page(process_image_, false));
    machine_.write32(layout::process_block + offsetof(ProcessBlock, image_base_address), process_image_);
  }
  return process_image_;
}

const Row* row_named(std::string_view dll, std::string_view name) {
  const std::string key = module_key(dll);
  for (auto rows : {kernel32_rows(), msvcrt_rows(), msvcrt_printf_rows(), user32_rows()})
    for (const Row& r : rows)
      if (module_key(r.dll) == key && r.name == name) return &r;
  return nullptr;
}

uint32_t Process::export_of(std::string_view dll, std::string_view name) {
  const Row* r = row_named(dll, name);
  if (!r) return 0;
  const std::string key = module_key(dll) + "!" + std::string(name);
  if (auto known = exports_.find(key); known != exports_.end()) return known->second;
  uint32_t address;
  if (r->data) {
    address = r->data(*this, machine_);
  } else {
    const Handler handler = r->handler;
    address = machine_.add_host_function(std::string(r->dll) + "!" + std::string(r->name), r->arg_words,
                                         r->convention, [this, handler](Machine& m, const StackArgs& args) {
                                           return handler(*this, m, args);
                                         });
  }
  exports_.emplace(key, address);
  return address;
}

}  // namespace gaugehost::windows
