// The scenario runner stops at the first unmet line and names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli/scenario.h"

namespace gaugehost {
namespace {

struct Case {
  const char* script;
  int status;
  const char* message;  // what stderr must say; empty when the script passes
};

TEST(ScenarioLanguage, StopsAtTheFirstUnmetLineWithItsNumber) {
  const Case cases[] = {
      {"install\nset TOKEN_TRANSPONDER_CODE 0x1234\nrefresh\nexpect texts \"1234\"\nexpect frame 2 2\n", 0, ""},
      {"install\nrefresh\nexpect texts \"1234\"\n", 1, "t:3: expected texts \"1234\", got \"0000\""},
      {"install\n\n# comment\nclick 270 100\nexpect event EVENT_TRANSPONDER_SET 0x0200\n", 1,
       "t:5: expected one event EVENT_TRANSPONDER_SET 0x200, got EVENT_TRANSPONDER_SET 0x100"},
      {"install\nclick 10 10\nexpect area none\nexpect no-event\nexpect area 3\n", 1,
       "t:5: expected the click to hit area 3, got none"},
      {"refresh\n", 1, "t:1: the gauge is not installed"},
      {"install\nfly 3\n", 1, "t:2: unknown command \"fly\""},
      {"install\nset TOKEN_NOPE 1\n", 1,
       "t:2: unknown variable \"TOKEN_NOPE\": nothing declares it; declare it in Zarn.transponder.gau.json beside "
       "the module or with --variable TOKEN=packed:TOKEN_NOPE (or =double:TOKEN_NOPE)"},
      {"install\nclick 270 100\nexpect event EVENT_NOPE 1\n", 1,
       "t:3: unknown event \"EVENT_NOPE\": nothing declares it; declare it in Zarn.transponder.gau.json beside the "
       "module or with --event ID=EVENT_NOPE"},
      // The last column and row are the panel's; one past them is not.
      {"install\nclick 489 129\nclick 490 10\n", 1, "t:3: click at 490,10 is outside the panel (490 x 130)"},
      {"install\nclick 10 -1\n", 1, "t:2: click at 10,-1 is outside the panel (490 x 130)"},
      {"install\nset 38 twelve\n", 1, "t:2: expected a value, got \"twelve\""},
      {"install\nclick 1\n", 1, "t:2: \"click\" takes 2 argument(s)"},
      {"install\nexpect text 9 \"1\"\n", 1, "t:2: the gauge has no window 9"},
      {"install\nexpect texts \"12\n", 1, "t:2: unterminated quoted text"},
      {"install\nkill\nexpect calls unregister_mouse_areas\n", 1,
       "t:3: expected host calls unregister_mouse_areas, got unregister_mouse_areas kill_elements"},
      {"stack-alignment 3\nx87-control-word 0x7F\ninstall\nset 38 0x1234\nrefresh\nexpect texts \"1234\"\n", 0, ""},
      {"install\nstack-alignment 4\n", 1, "t:2: expected an alignment 0 to 3, got \"4\""},
      {"install\nx87-control-word 0x10000\n", 1, "t:2: expected a 16-bit x87 control word, got \"0x10000\""},
  };
  for (const Case& c : cases) {
    auto gauge = Gauge::open(ZARN_DIST_DIR "/Zarn.transponder.gau");
    std::istringstream script(c.script);
    std::ostringstream out, err;
    EXPECT_EQ(run_scenario(*gauge, script, "t", {}, out, err), c.status) << c.script;
    EXPECT_EQ(err.str().find(c.message), 0u) << c.script << "\nstderr: " << err.str();
    if (c.status) {
      std::string text = err.str();
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    }
  }
}

// The control word a scenario sets holds for every later call: the
// fixture's frame callback returns (code + 1) / 3 at the precision it ran
// under, which the transcript prints as the double's bits.
TEST(ScenarioLanguage, AControlWordHoldsForTheCallsAfterIt) {
  auto gauge = Gauge::open(ZARN_FIXTURE_DIR "/fixture.x87_arithmetic.gau");
  std::istringstream script("install\nset 38 1\nx87-control-word 0x7F\nrefresh\nx87-control-word 0x27F\nrefresh\n");
  std::ostringstream out, err;
  ScenarioOptions transcript;
  transcript.transcript = true;
  ASSERT_EQ(run_scenario(*gauge, script, "t", transcript, out, err), 0) << err.str();
  const std::string text = out.str();
  const size_t at_24_bits = text.find("source callback of element 3 -> bits 0x3FE5555560000000");
  const size_t at_53_bits = text.find("source callback of element 3 -> bits 0x3FE5555555555555");
  EXPECT_NE(at_24_bits, std::string::npos) << text;
  EXPECT_NE(at_53_bits, std::string::npos) << text;
  EXPECT_LT(at_24_bits, at_53_bits);
}

}  // namespace
}  // namespace gaugehost
