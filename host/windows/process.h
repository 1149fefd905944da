// The Windows process a DLL lives in, as far as the host provides it: the
// DLLs it has loaded (the host's own KERNEL32, msvcrt, USER32 and ntdll, the
// gauge and the DLLs the gauge needs), the heaps, the TLS slots, critical
// sections and the last error, the C runtime's state, and what the module
// wrote to stdout and stderr. It binds imports from the rows (rows.h) and
// from the other modules' exports, and refuses a module that needs a DLL
// Windows does not have, unless it is told to look for such DLLs in the
// gauge's folder, as Windows' search order finds them in the folder of the
// program that loads the gauge.
//
// Order of use, as Windows' loader goes: construct it on a fresh Machine;
// load_gauge (the gauge, then every DLL it needs, each mapped and bound);
// attach_libraries (their TLS callbacks and entry routines, each DLL after
// the DLLs it needs), then the gauge's own. At unload, the gauge's detach,
// then detach_libraries, then end (the process's exit functions).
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
// A module name as the loader compares it: the file name alone, lower case,
// ".dll" added when it has no extension (a trailing dot means none).
std::string module_key(std::string_view name);

class Process {
 public:
  // `library_folder`: where DLLs that are not Windows' own are looked for;
  // "" for nowhere, so that a module needing one is refused. `verifying`:
  // the verifying heap (heap.h) in place of Windows' own, and what the
  // modules hold checked as a heap verifier checks it: a routine that
  // returns holding a critical section or a lock of the C runtime faults at
  // its return, and check_unloaded() faults for what the unload left.
  explicit Process(Machine& machine, std::string library_folder = "", bool verifying = false);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Throws LoadError when the image imports from DLLs that are not Windows'
  // own, naming them as Windows' refusal would: "needs libstdc++-6.dll, which
  // Windows does not have: link it statically or ship it beside the gauge".
  static void check_imports(const PeImage& image);
  // The DLLs the image imports from that are not Windows' own, as it names them.
  static std::vector<std::string> foreign_dlls(const PeImage& image);

  // Maps the gauge at `base` (0: its preferred base, or elsewhere when that
  // is taken), then every DLL it needs that is not Windows' own, from the
  // library folder (each at its preferred base or moved), binding every
  // import: to a row, to another module's export, or to a trap that names
  // it. GetModuleHandle, LoadLibrary and GetProcAddress know every module by
  // its file name from then on. Throws LoadError where Windows' loader
  // refuses: a DLL that is not there (its error 126), an export a module
  // imports that its DLL does not have (127), a file that is no 32-bit DLL.
  void load_gauge(const PeImage& image, uint32_t base, std::string file_name);
  // The DLLs load_gauge loaded for the gauge, in the order Windows runs
  // their entry routines at attach: each after the DLLs it needs.
  struct Library {
    std::string name;
    uint32_t base = 0;
  };
  std::vector<Library> libraries() const;
  // Each of those DLLs' TLS callbacks, then its entry routine, for process
  // attach, in that order. Throws LoadError naming the DLL whose entry
  // routine answers FALSE, GuestFault for a fault in one.
  void attach_libraries();
  // After the gauge's own detach, as FreeLibrary of the gauge unloads the
  // DLLs it needs: each DLL's TLS callbacks, then its entry routine, for
  // process detach, in the reverse order of attach.
  void detach_libraries();
  // The process's end after the gauge and its DLLs are unloaded: the
  // functions the modules registered with msvcrt's atexit and _onexit run,
  // the last registered first. One that lies in an unloaded module faults,
  // as under Windows, where it is no longer mapped: GuestFault naming it.
  void end();

  // What the modules hold now (resources.cpp): heap blocks and their bytes,
  // TLS slots, critical sections and C runtime locks held.
  struct Resources {
    size_t blocks = 0;
    uint64_t bytes = 0;
    size_t tls_slots = 0;
    size_t locks_held = 0;
  };
  Resources resources() const;
  bool verifying() const { return verifying_; }
  // The load's own work is done (the DLLs' and the gauge's TLS callbacks
  // and entry routines, where the toolchains' runtimes start); module_init
  // and the gauge's routines come next. What the load allocated is the
  // runtimes' for the process's life (libstdc++ keeps an exception pool).
  void mark_loaded();
  // After the unload and end(): a heap block or a TLS slot that the gauge
  // took from module_init on and still holds is lost with every load of the
  // gauge. With `verifying`, throws GuestFault naming what is left as a fault
  // of "the unload" at the call that allocated the oldest of it; otherwise
  // does nothing.
  void check_unloaded() const;
  // A routine's return holding a lock: what is held, in words; "" for none.
  std::string locks_held_at_return() const;

  // Where the module allocated each TLS slot it holds, and entered each
  // critical section it holds (its outermost EnterCriticalSection).
  struct Site {
    std::string text;  // call_site_text (rows.h)
    uint32_t address = 0;
  };
  std::map<uint32_t, Site> tls_sites;   // TLS index -> its TlsAlloc
  std::map<uint32_t, Site> lock_sites;  // critical section -> where it was entered
  std::map<uint32_t, Site> crt_lock_sites;  // C runtime lock number -> its outermost _lock
  Site call_site() const;

  // What the module wrote to stdout and stderr, the start of it.
  const std::string& output() const { return output_; }

  // ---- For the rows' handlers.
  Machine& machine() { return machine_; }
  void set_last_error(uint32_t error);
  uint32_t last_error() const;
  Heaps& heaps() { return *heaps_; }
  uint32_t crt_heap();  // the C runtime's own heap (malloc), made at its first use
  // errno, as _errno() hands it out.
  uint32_t errno_address();
  void set_errno(uint32_t value);
  void write_output(std::string_view text);
  // Which of stdout (1) and stderr (2) a FILE pointer names (msvcrt's
  // _iob records); GuestFault for any other stream, which the host never
  // opens.
  uint32_t stream_of(uint32_t file);
  // A stop of the whole process (abort, _amsg_exit, ExitProcess): throws
  // GuestFault naming it and what the module wrote.
  [[noreturn]] void stop_process(const std::string& how);

  // Modules by handle (their base). The host's DLLs have a page of headers
  // each in host constants, so a handle points at an image's headers.
  struct Module {
    std::string name;  // lower case, "kernel32.dll"
    std::string display_name;
    uint32_t base = 0;
    const PeImage* image = nullptr;  // the gauge's or a DLL's; null for the host's DLLs
    uint32_t references = 1;
    bool unloaded = false;  // detached at unload: its pages are gone
  };
  const Module* module_named(std::string name);  // a loaded one, by file name, ".dll" added when it has no extension
  Module* module_at(uint32_t handle);
  uint32_t process_image();  // GetModuleHandle(NULL): the host program's headers
  // The address of a host DLL's export (a function's stub, a variable), made
  // at first use; 0 when no row names it.
  uint32_t export_of(std::string_view dll, std::string_view name);
  // The address of a module's export by name or "#ORDINAL", forwarders
  // followed (0: forwarded to a host function no row provides, the trap);
  // nullopt when it has no such export.
  std::optional<uint32_t> export_address(const Module& module, std::string_view name, unsigned depth = 0);
  // msvcrt's exit functions (atexit, _onexit), in the order registered.
  std::vector<uint32_t> exit_functions;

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
  void add_host_dlls();
  Module& add_module(std::string display_name, uint32_t base, const PeImage* image);
  // What an import of dll!name is bound to: 0 for the trap.
  uint32_t resolve(const std::string& dll, const std::string& name, unsigned depth = 0);
  // Loads a DLL the gauge needs from the library folder (and the DLLs it
  // needs); its index in modules_.
  size_t load_library(const std::string& dll);
  void run_library(size_t index, uint32_t reason);

  Machine& machine_;
  std::string library_folder_;
  std::vector<std::unique_ptr<PeImage>> library_images_;
  std::vector<size_t> init_order_;      // modules_ indices of the DLLs, in attach order
  std::vector<std::string> importers_;  // the modules being bound, innermost last
  bool verifying_ = false;
  std::unique_ptr<Heaps> heaps_;
  uint64_t blocks_at_load_ = 0;        // blocks the heaps had given out when the load was done
  std::set<uint32_t> tls_at_load_;     // TLS slots held then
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
