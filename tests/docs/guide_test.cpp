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

std::vector<Quote> quotes_in(const std::string& doc) {
  const std::vector<std::string> guide = lines_of(SOURCE_DIR + "/" + doc);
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

// The guide and its chapters, each with the example folders it walks through.
struct Chapter {
  std::string doc;
  std::vector<std::string> examples;
};
const std::vector<Chapter> CHAPTERS = {
    {"docs/writing-a-gauge.md", {"examples/decimal"}},
    {"docs/controls.md", {"examples/adf", "examples/switches", "examples/dme"}},
    {"docs/records-by-hand.md", {"examples/altitude"}},
};

TEST(Guide, QuotesTheExamplesExactly) {
  for (const Chapter& chapter : CHAPTERS) {
    const std::vector<Quote> quotes = quotes_in(chapter.doc);
    ASSERT_FALSE(quotes.empty()) << chapter.doc << " lost its quotes";
    for (const Quote& q : quotes) {
      SCOPED_TRACE(chapter.doc + ":" + std::to_string(q.line) + " quotes " + q.path +
                   (q.region.empty() ? "" : ": " + q.region));
      std::vector<std::string> expected;
      ASSERT_TRUE(quoted_lines(q.path, q.region, expected)) << "no such file or region";
      EXPECT_EQ(q.block, expected) << "copy the file's lines into the guide again";
    }
  }
}

// The guide's code is the examples' code: every C++ block is a quote.
TEST(Guide, QuotesEveryBlockOfCode) {
  for (const Chapter& chapter : CHAPTERS) {
    const std::vector<std::string> guide = lines_of(SOURCE_DIR + "/" + chapter.doc);
    for (size_t i = 0; i < guide.size(); ++i) {
      if (guide[i] != "```cpp") continue;
      EXPECT_TRUE(i > 0 && guide[i - 1].rfind("<!-- from ", 0) == 0)
          << chapter.doc << ":" << i + 1 << " shows code that no file holds: quote it from the file";
    }
  }
}

// A walkthrough shows its whole example: every file of the gauge folder (and,
// for the guide, the project around it) is quoted in full somewhere.
TEST(Guide, ShowsEveryFileOfTheExamplesWhole) {
  for (const Chapter& chapter : CHAPTERS) {
    std::vector<std::string> whole;
    for (const Quote& q : quotes_in(chapter.doc))
      if (q.region.empty()) whole.push_back(q.path);
    std::vector<std::string> files;
    if (chapter.doc == "docs/writing-a-gauge.md") files.push_back("examples/gauge-project/CMakeLists.txt");
    for (const std::string& folder : chapter.examples)
      for (const auto& entry : std::filesystem::directory_iterator(SOURCE_DIR + "/" + folder))
        files.push_back(folder + "/" + entry.path().filename().string());
    for (const std::string& file : files)
      EXPECT_NE(std::find(whole.begin(), whole.end(), file), whole.end())
          << file << " is not quoted whole in " << chapter.doc;
  }
}

}  // namespace
