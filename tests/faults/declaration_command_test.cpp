// The gaugehost command and the host variables a module reads: declared
// beside the module, on the command line, or not at all (a warning, once, and
// the variable read as a double). Runs the sound fixture, whose window shows
// the last digit of a packed code (token 38) and whose knob sends event
// 0x100B3 with the new code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_command.h"
#include "scratch.h"

namespace gaugehost::testing {
namespace {

const std::string kFixture = std::string(ZARN_FIXTURE_DIR) + "/fixture.sound.gau";

// The sound fixture copied into the scratch folder, with or without its declaration file.
std::string copy_fixture(const Scratch& scratch, bool with_declaration) {
  std::string module = scratch.file("fixture.sound.gau");
  std::filesystem::copy_file(kFixture, module);
  if (with_declaration) std::filesystem::copy_file(kFixture + ".json", module + ".json");
  return module;
}

TEST(Declarations, DecideHowTheHostHandsTheModuleItsVariable) {
  struct Case {
    const char* name;
    bool declaration_file;
    std::vector<std::string> options;
    const char* script;
    const char* warning;  // after "gaugehost: MODULE: warning: "; empty: no warning
  };
  const Case cases[] = {
      // Undeclared, the code is a double: the module reads 0 in its low word.
      // The warning comes once, however often the module reads it.
      {"undeclared", false, {},
       "set 38 0x1235\ninstall\nrefresh\nrefresh\nexpect texts \"0\"\nexpect variable 38 4661\n",
       "the module reads host variable 38, which nothing declares: treated as a double (4661); declare it with "
       "--variable 38=packed:NAME or =double:NAME, or in fixture.sound.gau.json beside the module"},
      // Declared on the command line, it works, by its names.
      {"declared by options", false,
       {"--variable", "38=packed:TOKEN_CODE", "--event", "0x100B3=EVENT_CODE_SET:sets=TOKEN_CODE"},
       "set TOKEN_CODE 0x1235\ninstall\nrefresh\nexpect texts \"5\"\nclick 20 70\n"
       "expect event EVENT_CODE_SET 0x1234\nexpect variable TOKEN_CODE 0x1234\nrefresh\nexpect texts \"4\"\n",
       ""},
      // Declared beside the module.
      {"declared by the file", true, {},
       "set TOKEN_FIXTURE_CODE 0x1235\ninstall\nrefresh\nexpect texts \"5\"\nclick 40 70\n"
       "expect event EVENT_FIXTURE_SET 0x1236\nrefresh\nexpect texts \"6\"\n",
       ""},
      // The command line wins over the file: declared a double, it reads 0 again.
      {"options win", true, {"--variable", "38=double:TOKEN_FIXTURE_CODE"},
       "set TOKEN_FIXTURE_CODE 0x1235\ninstall\nrefresh\nexpect texts \"0\"\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    std::string module = copy_fixture(scratch, c.declaration_file);
    std::string script = scratch.file("steps.scenario");
    std::ofstream(script) << c.script;
    std::vector<std::string> args{"run", module, script};
    args.insert(args.end(), c.options.begin(), c.options.end());
    CommandOutcome run = run_command(GAUGEHOST, args, scratch.folder(), kTimeLimit);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::string warning = *c.warning ? "gaugehost: " + module + ": warning: " + c.warning + "\n" : "";
    EXPECT_EQ(run.err, warning);
  }
}

TEST(Declarations, BadOnesGetOneLine) {
  struct Case {
    const char* name;
    const char* file;  // the declaration file's text; null: none
    std::vector<std::string> options;
    int status;
    const char* error;  // after "gaugehost: "; {json} stands for the declaration file
  };
  const Case cases[] = {
      {"bad type in the file", R"({"variables": [{"name": "A", "token": 38, "type": "int"}]})", {}, 1,
       "{json}: variable 1 has a bad type \"int\" (packed or double)"},
      {"unknown key in the file", R"({"variables": [], "event": []})", {}, 1,
       "{json}: unknown key \"event\" (variables, events)"},
      {"bad option", nullptr, {"--variable", "38=int:A"}, 2,
       "--variable 38=int:A: the type \"int\" is neither packed nor double (wants TOKEN=TYPE:NAME, e.g. "
       "77=packed:TOKEN_ADF or 77=double:TOKEN_ADF)"},
      {"event setting nothing declared", nullptr, {"--event", "0x100B3=EVENT_CODE_SET:sets=TOKEN_CODE"}, 1,
       "the command line: EVENT_CODE_SET sets \"TOKEN_CODE\", which no variable declares"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    std::string module = copy_fixture(scratch, false);
    if (c.file) std::ofstream(module + ".json") << c.file;
    std::vector<std::string> args{"info", module};
    args.insert(args.end(), c.options.begin(), c.options.end());
    CommandOutcome run = run_command(GAUGEHOST, args, scratch.folder(), kTimeLimit);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out, "");
    std::string error = c.error;
    if (size_t at = error.find("{json}"); at != std::string::npos) error.replace(at, 6, module + ".json");
    EXPECT_EQ(run.err, "gaugehost: " + error + "\n");
  }
}

}  // namespace
}  // namespace gaugehost::testing
