// Notices a gauge's files changing on disk, for `serve --watch`: the module
// (NAME.gau) and its declaration beside it (NAME.gau.json), each seen by its
// size, time and file number. A change counts once the file has stood still
// for one look, so a module still being written is not loaded half-done.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace gaugehost {

class FileWatch {
 public:
  static constexpr std::chrono::milliseconds kInterval{300};  // between two looks

  explicit FileWatch(std::vector<std::string> modules);
  // Looks at every file; answers the modules (by index) with a change that
  // has now settled.
  std::vector<size_t> changed();
  // The files of module `index` whose change changed() last reported.
  std::string what_changed(size_t index) const { return what_[index]; }

 private:
  struct Stamp {
    bool exists = false;
    long long size = 0, modified_ns = 0;
    unsigned long long inode = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp look(const std::string& path);

  std::vector<std::string> modules_;
  std::vector<std::vector<Stamp>> loaded_, seen_;  // per module: the .gau, then the .gau.json
  std::vector<std::string> what_;
};

}  // namespace gaugehost
