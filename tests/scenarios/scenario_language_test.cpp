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

}  // namespace
}  // namespace gaugehost
