// The reader both hosts play scenarios from: typed steps with their line
// numbers, and the first malformed line refused by number with its problem.
#include <gtest/gtest.h>

#include <sstream>

#include "model/panel_model.h"
#include "model/scenario_reader.h"
#include "model/scenario_writer.h"

namespace gaugehost::model {
namespace {

// Feeds scenario text to the reader and the writer and checks both directions. One test reads a
// good script and compares each step's line, kind and fields. A second gives the reader one broken
// script per case and checks the refusal and how many steps came before it. The last quotes
// awkward text, splits it back into words and expects the same bytes. This helper wraps a string
// in a stream, so the reading tests hand over their scripts as plain literals.
Scenario read(const std::string& text) {
  std::istringstream in(text);
  return read_scenario(in);
}

TEST(ScenarioReader, ReadsEachLineIntoATypedStepWithItsLineNumber) {
  const Scenario s = read(
      "# a session\n"
      "install 0x10\n"
      "\n"
      "  x87-control-word 0x7F  \n"
      "stack-alignment 3\n"
      "click 12 -4\n"
      "set TOKEN_LAMP \"1.5\"\n"
      "snapshot panel.png 2\n"
      "expect flags 3 0x20\n"
      "expect event EVENT_X 0x200\n"
      "refresh\n");
  // A refusal would leave the step list short, so the test stops here before it indexes into the
  // steps.
  ASSERT_FALSE(s.refusal);
  // Eleven lines give nine steps: the comment and the blank line make none, yet both still count
  // in the line numbers.
  ASSERT_EQ(s.steps.size(), 9u);
  struct Want {
    int line;
    StepKind kind;
    uint32_t value;
    bool acts;
  };
  // The value column holds the one numeric word of install, x87-control-word and stack-alignment,
  // and the last word of the two expect lines. It stays 0 for click, set, snapshot and refresh,
  // whose arguments are checked separately below. Snapshot and expect are the kinds that do not
  // act.
  const Want want[] = {{2, StepKind::install, 0x10, true},          {4, StepKind::x87_control_word, 0x7F, true},
                       {5, StepKind::stack_alignment, 3, true},     {6, StepKind::click, 0, true},
                       {7, StepKind::set, 0, true},                 {8, StepKind::snapshot, 0, false},
                       {9, StepKind::expect, 0x20, false},          {10, StepKind::expect, 0x200, false},
                       {11, StepKind::refresh, 0, true}};
  for (size_t i = 0; i < s.steps.size(); ++i) {
    EXPECT_EQ(s.steps[i].line, want[i].line) << i;
    EXPECT_EQ(s.steps[i].kind, want[i].kind) << i;
    EXPECT_EQ(s.steps[i].value, want[i].value) << i;
    EXPECT_EQ(s.steps[i].acts(), want[i].acts) << i;
  }
  // The step keeps its source line untouched, indentation and trailing blanks included, although
  // the words were parsed without them.
  EXPECT_EQ(s.steps[1].text, "  x87-control-word 0x7F  ");
  EXPECT_EQ(s.steps[3].x, 12);
  EXPECT_EQ(s.steps[3].y, -4);
  // words counts the command as word 0, so the value of a set is word 2, and its quotes are
  // already gone.
  EXPECT_EQ(s.steps[4].words[2], "1.5");
  // number depends on the kind of step: here it is the snapshot's scale, while for "expect flags 3
  // 0x20" below it is the 3 and the 0x20 goes to value.
  EXPECT_EQ(s.steps[5].number, 2);
  EXPECT_EQ(s.steps[6].expect, ExpectKind::flags);
  EXPECT_EQ(s.steps[6].number, 3);
  EXPECT_EQ(s.steps[7].expect, ExpectKind::event);
}

// The steps before the first malformed line are kept (a host plays them and
// then stops there); nothing after it is read.
TEST(ScenarioReader, RefusesTheFirstMalformedLineByNumber) {
  const struct {
    const char* text;
    int line;
    const char* problem;
    size_t steps_before;
  } cases[] = {
      {"install\nkill now\nfly\n", 2, "\"kill\" takes 0 argument(s)", 1},
      {"install\n\nfly 3\n", 3, "unknown command \"fly\"", 1},
      {"install 1 2\n", 1, "\"install\" takes at most one argument", 0},
      {"generate x\n", 1, "expected a generate argument, got \"x\"", 0},
      {"click 1 y\n", 1, "expected y, got \"y\"", 0},
      {"click 100001 0\n", 1, "expected x, got \"100001\"", 0},
      {"install\nstack-alignment 4\n", 2, "expected an alignment 0 to 3, got \"4\"", 1},
      {"x87-control-word 0x10000\n", 1, "expected a 16-bit x87 control word, got \"0x10000\"", 0},
      {"snapshot\n", 1, "\"snapshot\" takes a file and an optional scale", 0},
      {"expect\n", 1, "\"expect\" needs something to expect", 0},
      {"expect weather fine\n", 1, "unknown expectation \"weather\"", 0},
      {"expect text one \"1\"\n", 1, "expected a window number, got \"one\"", 0},
      {"expect no-event 1\n", 1, "\"expect no-event\" takes 0 argument(s)", 0},
      {"install\nexpect texts \"12\n", 2, "unterminated quoted text", 1},
      {"install\nexpect texts \"1\\q\"\n", 2,
       "unknown escape in quoted text (\\\" is a quote mark, \\\\ a backslash, \\xHH a byte)", 1},
      // The host's protocol: routines, refreshes and clicks only between
      // install and kill, and one install until the kill.
      {"set 38 1\nkill\n", 2, "\"kill\" while the gauge is not installed: the host calls the gauge routines, "
                              "refreshes and clicks only between install and kill", 1},
      {"x87-control-word 0x7F\nclick 3 4\n", 2, "\"click\" while the gauge is not installed: the host calls the "
                                             "gauge routines, refreshes and clicks only between install and kill", 1},
      {"install\nkill\nupdate\n", 3, "\"update\" while the gauge is not installed: the host calls the gauge "
                                    "routines, refreshes and clicks only between install and kill", 2},
      {"query\n", 1, "\"query\" while the gauge is not installed: the host calls the gauge routines, refreshes and "
                     "clicks only between install and kill", 0},
      {"install\nrefresh\ninstall 2\n", 3,
       "\"install\" while the gauge is installed: the host installs a gauge once, until it kills it", 2},
  };
  for (const auto& c : cases) {
    const Scenario s = read(c.text);
    // Asserted, not expected, because the next lines dereference the refusal.
    ASSERT_TRUE(s.refusal) << c.text;
    EXPECT_EQ(s.refusal->line, c.line) << c.text;
    EXPECT_EQ(s.refusal->problem, c.problem) << c.text;
    EXPECT_EQ(s.steps.size(), c.steps_before) << c.text;
  }
}

// What the writer quotes, the reader reads back byte for byte: every byte a
// module's text may hold, quote marks and backslashes included.
TEST(ScenarioWriter, QuotesAnyTextSoTheReaderReadsItBack) {
  std::string every;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end. Byte 0 is left out.
  for (int byte = 1; byte < 256; ++byte) every += char(byte);
  for (const std::string& text : {std::string("12"), std::string("a\"b"), std::string("\\x41"),
                                  std::string("two\nlines"), std::string(""), every}) {
    const std::string line = "expect texts " + quoted_text(text);
    // A scenario is read line by line, so a raw line break inside the quotes would cut the step in
    // two.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    const std::vector<std::string> words = split_words(line);
    // The empty string must count as a word as well, or words[2] below would not exist.
    ASSERT_EQ(words.size(), 3u) << line;
    EXPECT_EQ(words[2], text) << line;
  }
  // The line break in the heading turns into a space so the comment stays on one line, while the
  // one in the quoted text becomes \x0A and the quote mark gets a backslash.
  EXPECT_EQ(scenario_text({"found in\nsession 3"}, {"install", "expect texts " + quoted_text("\"\n")}),
            "# found in session 3\ninstall\nexpect texts \"\\\"\\x0A\"\n");
  // A line with a break inside would read back as two steps, so the writer throws instead of
  // writing it.
  EXPECT_THROW(scenario_text({}, {"install\nkill"}), std::invalid_argument);
}

}  // namespace
}  // namespace gaugehost::model
