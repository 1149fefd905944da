// Where the Win32 judge's files are: winehost.exe and the virtual machine's
// script (wine-vm.sh), found from gaugehost's own place, so an installed kit
// finds them wherever its prefix lies, with no path of the tree it was built
// from:
//
//   PREFIX/bin/gaugehost        PREFIX/lib/zarn-gauge-kit/judge/   (cmake --install, the .deb)
//   BUILD/host/cli/gaugehost    BUILD/host/lib/zarn-gauge-kit/judge/  (links the build makes)
#pragma once

#include <string>

namespace gaugehost::validate {

struct JudgeFiles {
  std::string folder;    // where they were looked for
  std::string winehost;  // FOLDER/winehost.exe, or the one --winehost names
  std::string script;    // FOLDER/wine-vm.sh
};

// The judge's files for the gaugehost at `gaugehost` (this program's own
// path, /proc/self/exe), winehost.exe from `winehost` when it is not empty.
// The files may be missing: the caller says so.
JudgeFiles judge_files(const std::string& gaugehost, const std::string& winehost);

}  // namespace gaugehost::validate
