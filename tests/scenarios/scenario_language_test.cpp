// The scenario runner stops at the first unmet line and names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "play/scenario.h"

namespace gaugehost {
namespace {

// Plays short scripts through run_scenario on gauges loaded from module files, then checks the
// status it returns and what it wrote to the error or output stream. Each script is passed in
// under the name "t", so a message about its third line starts with "t:3:". The first test goes
// through the runner's refusals, the second through the values a packed or a double variable
// accepts, and the third through the effect of the x87 control word on the module's arithmetic.
// The first opens a gauge per script, while the second keeps one gauge for its whole table.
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
       "t:5: expected one event EVENT_TRANSPONDER_SET 0x0200, got EVENT_TRANSPONDER_SET 0x0100"},
      {"install\nclick 10 10\nexpect area none\nexpect no-event\nexpect area 3\n", 1,
       "t:5: expected the click to hit area 3, got none"},
      {"refresh\n", 1, "t:1: \"refresh\" while the gauge is not installed"},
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
      {"install\nset 38 twelve\n", 1, "t:2: 38 is a packed variable: it takes an integer from -2147483648 to "
                                      "4294967295 (0xFFFFFFFF), in decimal or hex, not \"twelve\""},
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

// A packed variable takes an integer from -2^31 to 2^32-1, in decimal or
// hex, and holds it as a 32-bit word; anything else is refused on its line,
// never converted. A double (here the undeclared token 99) takes any number,
// nan and inf included, but no text past a double's range.
TEST(ScenarioLanguage, AVariableTakesOnlyValuesOfItsKind) {
  // One attempt to set a variable, and the outcome expected of it.
  struct ValueCase {
    // Either a declared name or a token number. The rows with "99" stand for the double kind, the
    // named ones for the packed kind.
    const char* variable;
    const char* value;
    const char* held;  // what `expect variable` then finds; null: refused
  };
  // The packed rows sit on both sides of each limit: -2147483648 is held as 0x80000000 but
  // -2147483649 is refused, and 4294967295 is held as 0xFFFFFFFF but 4294967296 is refused.
  // Spelling counts as well as value: 4660 is accepted, while 4660.0 and 1e3 are refused although
  // both are whole numbers.
  const ValueCase cases[] = {
      {"TOKEN_TRANSPONDER_CODE", "0x1234", "0x1234"},
      {"TOKEN_TRANSPONDER_CODE", "4660", "0x1234"},
      {"TOKEN_TRANSPONDER_CODE", "0", "0x0"},
      {"TOKEN_TRANSPONDER_CODE", "4294967295", "0xFFFFFFFF"},
      {"TOKEN_TRANSPONDER_CODE", "0xffffffff", "0xFFFFFFFF"},
      {"TOKEN_TRANSPONDER_CODE", "-1", "0xFFFFFFFF"},
      {"TOKEN_TRANSPONDER_CODE", "-2147483648", "0x80000000"},
      {"TOKEN_TRANSPONDER_CODE", "-0x80000000", "0x80000000"},
      {"TOKEN_TRANSPONDER_CODE", "-0", "0"},
      {"TOKEN_TRANSPONDER_CODE", "nan", nullptr},
      {"TOKEN_TRANSPONDER_CODE", "inf", nullptr},
      {"TOKEN_TRANSPONDER_CODE", "-inf", nullptr},
      {"TOKEN_TRANSPONDER_CODE", "1e300", nullptr},
      {"TOKEN_TRANSPONDER_CODE", "1e3", nullptr},
      {"TOKEN_TRANSPONDER_CODE", "1.5", nullptr},
      {"TOKEN_TRANSPONDER_CODE", "4660.0", nullptr},
      {"TOKEN_TRANSPONDER_CODE", "4294967296", nullptr},
      {"TOKEN_TRANSPONDER_CODE", "0x100000000", nullptr},
      {"TOKEN_TRANSPONDER_CODE", "-2147483649", nullptr},
      {"TOKEN_TRANSPONDER_CODE", "99999999999999999999999999", nullptr},
      {"TOKEN_TRANSPONDER_CODE", "+1", nullptr},
      {"TOKEN_TRANSPONDER_CODE", "0x", nullptr},
      {"TOKEN_TRANSPONDER_CODE", "-", nullptr},
      {"TOKEN_TRANSPONDER_CODE", "12abc", nullptr},
      {"99", "1.5", "1.5"},
      {"99", "-0.0", "0"},
      {"99", "0x10", "16"},
      {"99", "nan", "nan"},
      {"99", "-inf", "-inf"},
      {"99", "1e300", "1e300"},
      {"99", "4.9406564584124654e-324", "4.9406564584124654e-324"},
      {"99", "1e999", nullptr},
      {"99", "-1e999", nullptr},
      {"99", "1.5x", nullptr},
      {"99", "twelve", nullptr},
  };
  // One gauge can serve every row because an accepted row sets the variable before it reads it
  // back, so a value left by the row before cannot decide the result. The scripts have no install
  // line: setting and expecting a variable work without one.
  auto gauge = Gauge::open(ZARN_DIST_DIR "/Zarn.transponder.gau");
  for (const ValueCase& c : cases) {
    // Copied into std::string so that the later comparison with "99" compares characters, not
    // pointers.
    const std::string variable = c.variable, value = c.value;
    SCOPED_TRACE(variable + " " + value);
    std::string text = "set " + variable + " " + value + "\n";
    if (c.held) text += "expect variable " + variable + " " + c.held + "\n";
    std::istringstream script(text);
    std::ostringstream out, err;
    const int status = run_scenario(*gauge, script, "t", {}, out, err);
    if (c.held) {
      EXPECT_EQ(status, 0) << err.str();
    } else {
      EXPECT_EQ(status, 1);
      // The wording depends on the variable's kind, so the message also shows which rule the value
      // was held against.
      const std::string what = variable == "99" ? " takes a number such as 1.5, -0.0, nan or inf, not \""
                                                : " is a packed variable: it takes an integer from -2147483648 to "
                                                  "4294967295 (0xFFFFFFFF), in decimal or hex, not \"";
      // The whole stream is compared here, not a prefix as in the table above, so the refused
      // value must be quoted back exactly as the script spelled it.
      EXPECT_EQ(err.str(), "t:1: " + variable + what + value + "\"\n");
    }
  }
  // The host's own calls meet the same rule.
  gauge->set_variable(38, -1.0);
  // As a 32-bit word -1 is 2^32 - 1, the same bits the script line with -1 left in this variable.
  EXPECT_EQ(gauge->value_of(38).word, 0xFFFFFFFFu);
  // A direct caller gets an exception, since there is no script line to report.
  EXPECT_THROW(gauge->set_variable(38, 1.5), std::invalid_argument);
  EXPECT_THROW(gauge->set_variable(38, std::nan("")), std::invalid_argument);
  // 2^32 is exact as a double, so it is the range that refuses this value, not a rounding on the
  // way in.
  EXPECT_THROW(gauge->set_variable(38, 4294967296.0), std::invalid_argument);
}

// A failure shows both values in the variable's declared kind, however the
// scenario wrote them: the altitude selector's feet (an integer) in decimal,
// the aircraft's altitude (a double) as its own text, the squawk code
// (packed digits) in hex; a verbose run shows a sent event so too.
TEST(ScenarioLanguage, ShowsValuesInTheirDeclaredKind) {
  // Knob 1's right half, under the thousands: 11400 becomes 12400.
  const std::string thousands_up = "install\nset TOKEN_AP_ALTITUDE 11400\nrefresh\nclick 63 60\n";
  const Case cases[] = {
      {"expect event EVENT_AP_ALT_SET 12000\n", 1,
       "t:5: expected one event EVENT_AP_ALT_SET 12000, got EVENT_AP_ALT_SET 12400"},
      {"expect event EVENT_AP_ALT_SET 0x2EE0\n", 1,
       "t:5: expected one event EVENT_AP_ALT_SET 12000, got EVENT_AP_ALT_SET 12400"},
      {"expect variable TOKEN_AP_ALTITUDE 0x2EE0\n", 1,
       "t:5: expected variable TOKEN_AP_ALTITUDE to be 12000, got 12400"},
      {"expect event EVENT_AP_ALT_SET 0x3070\nexpect variable TOKEN_AP_ALTITUDE 12400\n", 0, ""},
      {"set TOKEN_ALTITUDE 12345.678\nexpect variable TOKEN_ALTITUDE 1.2345678e4\n"
       "expect variable TOKEN_ALTITUDE 12345.6\n", 1,
       "t:7: expected variable TOKEN_ALTITUDE to be 12345.6, got 12345.678"},
      {"set TOKEN_AP_ALTITUDE -1\nexpect variable TOKEN_AP_ALTITUDE 1\n", 1,
       "t:6: expected variable TOKEN_AP_ALTITUDE to be 1, got -1"},
  };
  ScenarioOptions verbose;
  verbose.verbose = true;
  for (const Case& c : cases) {
    auto gauge = Gauge::open(ZARN_DIST_DIR "/Zarn.altitude.gau");
    std::istringstream script(thousands_up + c.script);
    std::ostringstream out, err;
    EXPECT_EQ(run_scenario(*gauge, script, "t", verbose, out, err), c.status) << c.script;
    EXPECT_EQ(err.str().find(c.message), 0u) << c.script << "\nstderr: " << err.str();
    EXPECT_NE(out.str().find("area 3 handler ran, sent EVENT_AP_ALT_SET 12400\n"), std::string::npos) << out.str();
  }
  auto transponder = Gauge::open(ZARN_DIST_DIR "/Zarn.transponder.gau");
  std::istringstream script(
      "install\nset TOKEN_TRANSPONDER_CODE 4660\nexpect variable TOKEN_TRANSPONDER_CODE 1200\n");
  std::ostringstream out, err;
  EXPECT_EQ(run_scenario(*transponder, script, "t", {}, out, err), 1);
  EXPECT_EQ(err.str(), "t:3: expected variable TOKEN_TRANSPONDER_CODE to be 0x04B0, got 0x1234\n");
}

// The control word a scenario sets holds for every later call: the
// fixture's frame callback returns (code + 1) / 3 at the precision it ran
// under, which the transcript prints as the double's bits.
TEST(ScenarioLanguage, AControlWordHoldsForTheCallsAfterIt) {
  // With the code set to 1 the callback works out 2/3, which has no finite binary form, so its
  // last bits show the precision in force. Bits 8 and 9 of the control word choose it: both are
  // clear in 0x7F, giving 24 bits, and 0x27F has bit 9 set, giving 53.
  auto gauge = Gauge::open(ZARN_FIXTURE_DIR "/fixture.x87_arithmetic.gau");
  std::istringstream script("install\nset 38 1\nx87-control-word 0x7F\nrefresh\nx87-control-word 0x27F\nrefresh\n");
  std::ostringstream out, err;
  ScenarioOptions transcript;
  transcript.transcript = true;
  ASSERT_EQ(run_scenario(*gauge, script, "t", transcript, out, err), 0) << err.str();
  const std::string text = out.str();
  // At 24 bits the repeating 5s are rounded up to a final 6 and the low 29 bits of the double are
  // zero. At 53 bits the 5s run to the end.
  const size_t at_24_bits = text.find("source callback of element 3 -> bits 0x3FE5555560000000");
  const size_t at_53_bits = text.find("source callback of element 3 -> bits 0x3FE5555555555555");
  EXPECT_NE(at_24_bits, std::string::npos) << text;
  EXPECT_NE(at_53_bits, std::string::npos) << text;
  // The order matters as much as the presence: the first refresh ran under 0x7F and the second
  // under 0x27F, so each setting reached the refresh that followed it.
  EXPECT_LT(at_24_bits, at_53_bits);
}

}  // namespace
}  // namespace gaugehost
