#include "windows/process.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "machine/hex.h"
#include "machine/memory_layout.h"
#include "machine/thread_block.h"

namespace gaugehost::windows {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// A module name as the loader compares it: the file name alone, lower case,
// ".dll" added when it has no extension (a trailing dot means none).
std::string module_key(std::string_view name) {
  if (size_t slash = name.find_last_of("\\/"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string key = lower(name);
  if (!key.empty() && key.back() == '.')
    key.pop_back();
  else if (key.find('.') == std::string::npos)
    key += ".dll";
  return key;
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

}  // namespace

bool is_windows_dll(std::string_view dll) {
  const std::string key = module_key(dll);
  if (key.starts_with("api-ms-win-") || key.starts_with("ext-ms-win-")) return true;
  return std::find(std::begin(kWindowsDlls), std::end(kWindowsDlls), key) != std::end(kWindowsDlls);
}

void Process::check_imports(const PeImage& image) {
  std::vector<std::string> foreign;
  for (const ImportedFunction& import : image.imports)
    if (!is_windows_dll(import.dll) &&
        std::none_of(foreign.begin(), foreign.end(), [&](const std::string& f) { return module_key(f) == module_key(import.dll); }))
      foreign.push_back(import.dll);
  if (foreign.empty()) return;
  const bool one = foreign.size() == 1;
  throw LoadError("needs " + listed(foreign) + ", which Windows does not have: link " + (one ? "it" : "them") +
                  " statically or ship " + (one ? "it" : "them") + " beside the gauge");
}

Process::Process(Machine& machine) : machine_(machine), heaps_(machine) {
  machine_.write32(layout::process_block + offsetof(ProcessBlock, process_heap), heaps_.process_heap());
  for (std::string_view dll : kHostDlls) {
    const uint32_t page = (machine_.allocate(2 * layout::page_size, false) + layout::page_size - 1) & ~(layout::page_size - 1);
    machine_.write(page, headers_page(page, true));
    add_module(std::string(dll), page, nullptr);
  }
  machine_.set_import_resolver([this](const std::string& dll, const std::string& name) { return export_of(dll, name); });
}

Process::Module& Process::add_module(std::string display_name, uint32_t base, const PeImage* image) {
  modules_.push_back({.name = module_key(display_name), .display_name = std::move(display_name), .base = base,
                      .image = image, .references = 1});
  return modules_.back();
}

void Process::module_loaded(std::string file_name, const PeImage& image, uint32_t base) {
  add_module(std::move(file_name), base, &image);
}

const Process::Module* Process::module_named(std::string name) {
  const std::string key = module_key(name);
  for (const Module& module : modules_)
    if (module.name == key) return &module;
  return nullptr;
}

Process::Module* Process::module_at(uint32_t handle) {
  for (Module& module : modules_)
    if (module.base == handle) return &module;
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

const Row* Process::row(std::string_view dll, std::string_view name) const {
  const std::string key = module_key(dll);
  for (auto rows : {kernel32_rows(), msvcrt_rows(), user32_rows()})
    for (const Row& r : rows)
      if (module_key(r.dll) == key && r.name == name) return &r;
  return nullptr;
}

uint32_t Process::export_of(std::string_view dll, std::string_view name) {
  const Row* r = row(dll, name);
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

void Process::set_last_error(uint32_t error) {
  machine_.write32(layout::thread_block + offsetof(ThreadBlock, last_error), error);
}

uint32_t Process::last_error() const {
  return machine_.read32(layout::thread_block + offsetof(ThreadBlock, last_error));
}

uint32_t Process::crt_heap() {
  if (!crt_heap_) crt_heap_ = heaps_.create();
  return crt_heap_;
}

uint32_t Process::errno_address() {
  if (!errno_) errno_ = machine_.allocate(4);
  return errno_;
}

void Process::set_errno(uint32_t value) { machine_.write32(errno_address(), value); }

void Process::write_output(std::string_view text) {
  constexpr size_t kept = 4096;
  output_.append(text.substr(0, kept - std::min(kept, output_.size())));
}

void Process::stop_process(const std::string& how) {
  std::string problem = how;
  if (!output_.empty()) {
    std::string shown;
    for (char c : output_.substr(0, 200)) shown += (c == '\n' || c == '\r') ? ' ' : (c >= 0x20 && c < 0x7f ? c : '?');
    problem += "; it wrote: \"" + shown + (output_.size() > 200 ? "...\"" : "\"");
  }
  throw GuestFault("", 0, problem);
}

uint32_t Process::new_handle() { return next_handle_ += 4; }

uint32_t Process::data(std::string_view key, uint32_t size, bool writable) {
  if (auto known = data_.find(key); known != data_.end()) return known->second;
  const uint32_t address = machine_.allocate(size, writable);
  data_.emplace(std::string(key), address);
  return address;
}

}  // namespace gaugehost::windows
