// The Windows functions each routine of a gauge called, as `gaugehost run
// --calls` prints them and the judge compares them with Wine's call trace:
// one entry per call into the module, in order, the functions its own code
// called there under it (calls the DLLs it needs make are left out):
//
//   load                          the loader's attach: TLS callbacks, entry routine
//     KERNEL32.dll!GetModuleHandleA
//   module_init
//     msvcrt.dll!malloc
//   gauge_install
//   source callback of element 3  (elements numbered as winehost numbers them)
//   ...
//   module_deinit
//     msvcrt.dll!free
//   unload                        FreeLibrary's detach: TLS callbacks, entry routines
//   exit                          the process's end: the exit functions
//
// The load, the unload and the exit are one entry each, whichever of their
// routines ran, and are there even when none did.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace gaugehost {

class CallList : public CallListener {
 public:
  CallList();
  void entering(std::string_view routine) override;
  void host_function(std::string_view name, bool from_module) override;
  // The list, after the unload; the unload's and exit's entries are added
  // when none of their routines ran.
  std::string text() const;

 private:
  struct Entry {
    std::string routine;
    std::vector<std::string> calls;
  };
  std::vector<Entry> entries_;
};

}  // namespace gaugehost
