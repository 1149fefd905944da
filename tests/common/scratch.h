// Where a test process writes its files: a folder of its own under TMPDIR,
// so that any number of test processes run side by side (ctest -j) and none
// reads or truncates another's files. The folder, TMPDIR/gaugehost-test-XXXXXX,
// is made at first use and removed when the process ends; Scratch is one
// test's folder inside it, removed after the test. Never write to a fixed
// name in the shared temporary folder (::testing::TempDir() is one).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace gaugehost::testing {

// This process's folder.
inline const std::filesystem::path& process_scratch() {
  struct Folder {
    std::filesystem::path path;
    pid_t owner = ::getpid();
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "gaugehost-test-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder " + pattern);
      path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      if (::getpid() == owner) std::filesystem::remove_all(path, ignored);  // not from a forked child
    }
  };
  static const Folder folder;
  return folder.path;
}

// Writes `bytes` to `name` in this process's folder; answers the file's path.
inline std::string write_scratch(const std::string& name, const std::string& bytes) {
  const std::string path = (process_scratch() / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
  return path;
}

// One test's folder, named for the test.
class Scratch {
 public:
  Scratch() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "outside-a-test";
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = process_scratch() / name;
    std::filesystem::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string folder() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace gaugehost::testing
