// The Windows-only part of winehost: the real loader and what only Windows
// can tell. Everything else in winehost is plain C++.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace winehost {

struct LoadedModule {
  std::string path;
  void* handle = nullptr;       // the loader's handle (HMODULE)
  uint32_t base = 0;
  uint32_t size = 0;            // SizeOfImage from the mapped headers
  uint32_t preferred_base = 0;  // ImageBase from the file
  uint32_t entry = 0;           // address of the entry routine, 0 when none
  uint32_t linkage = 0, import_table = 0;
};

// LoadLibraryA the file, wherever the loader puts it (its preferred base
// may be taken: transcripts name module addresses by their offset); with
// `relocate`, reserve its preferred base first so the loader has to move
// it, and check that it did. Finds Linkage and ImportTable by ordinal (2, 1)
// and by name and checks that both agree. Exits with a one-line error when
// anything is wrong.
LoadedModule load_module(const std::string& path, bool relocate);

// FreeLibrary of the module: the loader's detach (its TLS callbacks and
// entry routine, then those of the DLLs it alone needed) and its unmapping.
void free_module(const LoadedModule& module);

// With marks on, mark() writes `text` into Wine's call trace (WINEDEBUG=
// +relay), as the argument of a call of KERNEL32's lstrlenA, which the
// trace shows with its string: the judge reads which routine each of the
// module's calls was made in from these marks.
void mark_calls(bool on);
void mark(const std::string& text);

// `size` bytes that end where an inaccessible page begins, so that a write
// past them faults instead of breaking whatever lies beyond.
uint8_t* guarded_buffer(uint32_t size);

// Runs `work`; a processor exception inside it ends it there instead of the
// process. Answers false when one did.
bool run_guarded(void (*work)(void*), void* data);

// The address of a routine of a system library (loaded if need be).
uint32_t system_routine(const char* library, const char* name);

// For every named export of each DLL (loaded if need be): "DLL!NAME
// TRACED ADDRESS", where TRACED is the function Wine's call trace names a
// call of it by ("ntdll.RtlInitializeCriticalSection" for KERNEL32's
// forwarded InitializeCriticalSection: the export's forwarders followed, the
// final DLL as its export directory names it) and ADDRESS what
// GetProcAddress gives; first a line "module DLL ADDRESS" for each DLL. With
// the call trace on, GetProcAddress gives a traced function's trace entry
// instead of the function, so the judge tells the functions the trace shows
// by comparing a run with the trace and one without.
void print_exports(const std::vector<std::string>& dlls);

// Whether the module's import slot for USER32!wsprintfA holds the address of
// the real wsprintfA, as GetProcAddress gives it.
bool wsprintf_bound(const LoadedModule& module);

// A write of the host into one of the module's records.
struct HostWrite {
  const char* record;       // the record's type: "ImportTable", "StringElement", ...
  uint32_t record_address;  // where the record begins
  uint32_t address, length;  // the bytes written
};

// Writes the bytes with a plain store, as the panel host does: where the
// module keeps the record in memory it may not write, the store faults, and
// the fault report (below) names the record: "winehost: gauge_install:
// module fault: write violation by the host writing StringElement at
// m+0x5040 (exception 0xC0000005)".
void write_into_module(const HostWrite& write, const void* bytes);

// From now on a processor exception ends the process with one line naming
// the routine being called, the kind of fault and where it happened (as an
// offset into *module when it lies there): "winehost: handler of area 2:
// module fault: write violation at m+0x1148 (exception 0xC0000005)". Both
// pointers are read when a fault happens.
void report_faults(const LoadedModule* module, const std::string* calling);

// The kind of fault an exception record describes, in the words the judge
// compares: "privileged instruction", "read violation", "write violation",
// "execute violation", "stack overflow", "breakpoint", "illegal instruction",
// "integer divide by zero", "integer overflow", "x87 divide by zero", "x87
// invalid operation", ...; for any other code, "exception 0xXXXXXXXX".
std::string fault_kind(uint32_t code, uint32_t access);

// Runs `work` on a thread Windows starts and returns its result. The host
// runs there because the C runtime's startup code reset the main thread's x87
// control word (to 64-bit precision); a new thread has the one Windows gives
// every thread, as in the panel host's own process.
int on_fresh_thread(const std::function<int()>& work);

// Turns on data execution prevention for the process, so that running code
// from a module's data or read-only data faults as an execute violation (a
// host without it runs such code). gaugehost holds modules to this too.
void prevent_data_execution();

[[noreturn]] void fail(const std::string& message);

}  // namespace winehost
