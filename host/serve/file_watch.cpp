/*
 * Polls modules and their declaration files with stat and reports each settled change once. Two
 * stamps are kept per file: seen_, from the previous look, tells whether it stands still, and
 * loaded_, from the last report, tells whether it differs.
 */
#include "serve/file_watch.h"

#include <sys/stat.h>

#include "gauge/declarations.h"

namespace gaugehost {

FileWatch::FileWatch(std::vector<std::string> modules) : modules_(std::move(modules)), what_(modules_.size()) {
  for (const std::string& module : modules_) {
    loaded_.push_back({look(module), look(declaration_path(module))});
    seen_.push_back(loaded_.back());
  }
}

FileWatch::Stamp FileWatch::look(const std::string& path) {
  struct stat info {};
  // A missing file gives the zero stamp, so deletion and creation count as changes too.
  if (::stat(path.c_str(), &info) != 0) return {};
  return {.exists = true,
          .size = static_cast<long long>(info.st_size),
          .modified_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
          .inode = static_cast<unsigned long long>(info.st_ino)};
}

std::vector<size_t> FileWatch::changed() {
  std::vector<size_t> out;
  for (size_t i = 0; i < modules_.size(); ++i) {
    const std::string paths[2] = {modules_[i], declaration_path(modules_[i])};
    std::string what;
    bool settled = true, differs = false;
    for (size_t f = 0; f < 2; ++f) {
      Stamp now = look(paths[f]);
      if (!(now == seen_[i][f])) settled = false;
      if (!(now == loaded_[i][f])) {
        differs = true;
        what += (what.empty() ? "" : " and ") + paths[f];
      }
      seen_[i][f] = now;
    }
    // A file grown from 10 to 20 bytes is unsettled at the look that first finds 20, and reported
    // at the next.
    if (differs && settled) {
      loaded_[i] = seen_[i];
      what_[i] = what;
      out.push_back(i);
    }
  }
  return out;
}

}  // namespace gaugehost
