// docs/writing-a-gauge.md quotes the example gauge's files. Each quoted block
// follows a line "<!-- from PATH -->" (the whole file) or
// "<!-- from PATH: REGION -->" (the lines between "// [REGION]" and
// "// [/REGION]", or "# [REGION]" and "# [/REGION]", in that file), and must
// be exactly those lines, so the guide shows only code that is built and run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string SOURCE_DIR = ZARN_SOURCE_DIR;

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string trimmed(const std::string& s) {
  const size_t from = s.find_first_not_of(" \t");
  return from == std::string::npos ? "" : s.substr(from, s.find_last_not_of(" \t") - from + 1);
}

bool is_marker(const std::string& line, const std::string& region) {
  const std::string t = trimmed(line);
  return t == "// [" + region + "]" || t == "# [" + region + "]";
}

// The quoted lines, or an empty optional-like flag when the region is missing.
bool quoted_lines(const std::string& path, const std::string& region, std::vector<std::string>& out) {
  const std::vector<std::string> file = lines_of(SOURCE_DIR + "/" + path);
  if (file.empty()) return false;
  if (region.empty()) {
    out = file;
    return true;
  }
  bool inside = false, found = false;
  for (const std::string& line : file) {
    if (is_marker(line, region)) {
      inside = found = true;
    } else if (is_marker(line, "/" + region)) {
      inside = false;
    } else if (inside) {
      out.push_back(line);
    }
  }
  return found;
}

struct Quote {
  int line;  // of the "from" comment in the guide
  std::string path, region;
  std::vector<std::string> block;
};

std::vector<Quote> quotes_in_guide() {
  const std::vector<std::string> guide = lines_of(SOURCE_DIR + "/docs/writing-a-gauge.md");
  const std::regex from_line(R"re(^<!-- from ([^:\s]+)(?:: (\S+))? -->$)re");
  std::vector<Quote> quotes;
  for (size_t i = 0; i < guide.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(guide[i], m, from_line)) continue;
    Quote q{int(i + 1), m[1], m[2], {}};
    size_t j = i + 2;  // past the opening fence
    for (; j < guide.size() && guide[j].rfind("```", 0) != 0; ++j) q.block.push_back(guide[j]);
    quotes.push_back(q);
    i = j;
  }
  return quotes;
}

TEST(Guide, QuotesTheExampleExactly) {
  const std::vector<Quote> quotes = quotes_in_guide();
  ASSERT_FALSE(quotes.empty()) << "the guide lost its quotes";
  for (const Quote& q : quotes) {
    SCOPED_TRACE("docs/writing-a-gauge.md:" + std::to_string(q.line) + " quotes " + q.path +
                 (q.region.empty() ? "" : ": " + q.region));
    std::vector<std::string> expected;
    ASSERT_TRUE(quoted_lines(q.path, q.region, expected)) << "no such file or region";
    EXPECT_EQ(q.block, expected) << "copy the file's lines into the guide again";
  }
}

// The walkthrough shows the whole example: every file of the gauge folder and
// the project around it is quoted in full somewhere.
TEST(Guide, ShowsEveryFileOfTheExampleWhole) {
  std::vector<std::string> whole;
  for (const Quote& q : quotes_in_guide())
    if (q.region.empty()) whole.push_back(q.path);
  std::vector<std::string> files = {"examples/gauge-project/CMakeLists.txt"};
  for (const auto& entry : std::filesystem::directory_iterator(SOURCE_DIR + "/examples/decimal"))
    files.push_back("examples/decimal/" + entry.path().filename().string());
  for (const std::string& file : files)
    EXPECT_NE(std::find(whole.begin(), whole.end(), file), whole.end()) << file << " is not quoted whole in the guide";
}

}  // namespace
