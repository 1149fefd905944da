// The Windows-only part of winehost: the real loader and what only Windows
// can tell. Everything else in winehost is plain C++.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace winehost {

struct LoadedModule {
  uint32_t base = 0;
  uint32_t size = 0;            // SizeOfImage from the mapped headers
  uint32_t preferred_base = 0;  // ImageBase from the file
  uint32_t entry = 0;           // address of the entry routine, 0 when none
  uint32_t linkage = 0, import_table = 0;
};

// LoadLibraryA the file; with `relocate`, reserve its preferred base first so
// the loader has to move it, and check that it did. Finds Linkage and
// ImportTable by ordinal (2, 1) and by name and checks that both agree.
// Exits with a one-line error when anything is wrong.
LoadedModule load_module(const std::string& path, bool relocate);

// Whether the module's import slot for USER32!wsprintfA holds the address of
// the real wsprintfA, as GetProcAddress gives it.
bool wsprintf_bound(const LoadedModule& module);

// Prints a one-line report of a fault in module code and ends the process.
void report_faults(const LoadedModule& module, const std::string* calling);

// Runs `work` on a thread Windows starts and returns its result. The host
// runs there because the C runtime's startup code reset the main thread's x87
// control word (to 64-bit precision); a new thread has the one Windows gives
// every thread, as in the panel host's own process.
int on_fresh_thread(const std::function<int()>& work);

[[noreturn]] void fail(const std::string& message);

}  // namespace winehost
