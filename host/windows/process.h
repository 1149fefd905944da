// The Windows process a DLL lives in, as far as the host provides it: the
// DLLs it has loaded (the host's own KERNEL32, msvcrt, USER32 and ntdll, and
// the gauge), the heaps, the TLS slots, critical sections and the last
// error, the C runtime's state, and what the module wrote to stdout and
// stderr. It binds the gauge's imports from the rows (rows.h) and refuses a
// module that needs a DLL Windows does not have.
//
// Order of use: construct it on a fresh Machine before load(); check_imports
// on the image; Machine::load; module_loaded with the gauge's name and base.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "image/pe_image.h"
#include "machine/machine.h"
#include "windows/heap.h"
#include "windows/rows.h"

namespace gaugehost::windows {

// Whether `dll` (any case, with or without ".dll") is one of Windows' own
// DLLs, which every Windows has: KERNEL32, USER32, GDI32, msvcrt, ...
bool is_windows_dll(std::string_view dll);

class Process {
 public:
  explicit Process(Machine& machine);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Throws LoadError when the image imports from DLLs that are not Windows'
  // own, naming them as Windows' refusal would: "needs libstdc++-6.dll, which
  // Windows does not have: link it statically or ship it beside the gauge".
  static void check_imports(const PeImage& image);

  // The gauge module, loaded: GetModuleHandle, LoadLibrary and GetProcAddress
  // know it by its file name from now on.
  void module_loaded(std::string file_name, const PeImage& image, uint32_t base);

  // What the module wrote to stdout and stderr, the start of it.
  const std::string& output() const { return output_; }

  // ---- For the rows' handlers.
  Machine& machine() { return machine_; }
  void set_last_error(uint32_t error);
  uint32_t last_error() const;
  Heaps& heaps() { return heaps_; }
  uint32_t crt_heap();  // the C runtime's own heap (malloc), made at its first use
  // errno, as _errno() hands it out.
  uint32_t errno_address();
  void set_errno(uint32_t value);
  void write_output(std::string_view text);
  // A stop of the whole process (abort, _amsg_exit, ExitProcess): throws
  // GuestFault naming it and what the module wrote.
  [[noreturn]] void stop_process(const std::string& how);

  // Modules by handle (their base). The host's DLLs have a page of headers
  // each in host constants, so a handle points at an image's headers.
  struct Module {
    std::string name;  // lower case, "kernel32.dll"
    std::string display_name;
    uint32_t base = 0;
    const PeImage* image = nullptr;  // the gauge's; null for the host's DLLs
    uint32_t references = 1;
  };
  const Module* module_named(std::string name);  // by file name, ".dll" added when it has no extension
  Module* module_at(uint32_t handle);
  uint32_t process_image();  // GetModuleHandle(NULL): the host program's headers
  // The address of a host DLL's export (a function's stub, a variable), made
  // at first use; 0 when no row names it.
  uint32_t export_of(std::string_view dll, std::string_view name);

  // TLS slots in use, critical sections initialised and not deleted.
  std::vector<bool> tls_in_use = std::vector<bool>(kTlsSlotCount, false);
  static constexpr uint32_t kTlsSlotCount = 64 + 1024;
  std::set<uint32_t> critical_sections;
  // Semaphores by handle: their count and maximum.
  struct Semaphore {
    int32_t count = 0;
    int32_t maximum = 0;
  };
  std::map<uint32_t, Semaphore> semaphores;
  uint32_t new_handle();
  // The C runtime's lock table (_lock / _unlock): how often each is held.
  std::map<uint32_t, uint32_t> crt_locks;
  uint32_t data(std::string_view key, uint32_t size, bool writable);  // host memory by name, made once

 private:
  Module& add_module(std::string display_name, uint32_t base, const PeImage* image);
  const Row* row(std::string_view dll, std::string_view name) const;

  Machine& machine_;
  Heaps heaps_;
  uint32_t crt_heap_ = 0;
  uint32_t errno_ = 0;
  uint32_t process_image_ = 0;
  uint32_t next_handle_ = 0x100;
  std::string output_;
  std::vector<Module> modules_;
  std::map<std::string, uint32_t, std::less<>> exports_;  // "dll!name" -> address
  std::map<std::string, uint32_t, std::less<>> data_;
};

}  // namespace gaugehost::windows
