/*
 * Joins the folder of the given program path with GAUGEHOST_JUDGE_DIR and names two files under
 * it, working on the path text alone without touching the disk.
 */
#include "validate/judge_files.h"

#include <filesystem>

namespace gaugehost::validate {

JudgeFiles judge_files(const std::string& gaugehost, const std::string& winehost) {
  namespace fs = std::filesystem;
  const fs::path folder = (fs::path(gaugehost).parent_path() / GAUGEHOST_JUDGE_DIR).lexically_normal();
  JudgeFiles files{.folder = folder.string(),
                   .winehost = winehost.empty() ? (folder / "winehost.exe").string() : winehost,
                   .script = (folder / "wine-vm.sh").string()};
  return files;
}

}  // namespace gaugehost::validate
