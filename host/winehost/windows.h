// The Windows-only part of winehost: the real loader and what only Windows
// can tell. Everything else in winehost is plain C++.
#pragma once

#include <cstdint>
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

[[noreturn]] void fail(const std::string& message);

}  // namespace winehost
