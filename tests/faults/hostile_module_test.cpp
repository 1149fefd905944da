// Modules that attack the host rather than merely break a rule: privileged
// instructions, a forged return, floods of host work, a crash of the
// emulator. Each must end the gaugehost command by itself, quickly, with one
// line on stderr naming what was refused and status 1 (no signal).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "fixtures.h"
#include "run_command.h"
#include "scratch.h"

namespace gaugehost::testing {
namespace {

// Install with `install_argument`, refresh, click the middle of area 2.
std::string steps_script(const Scratch& scratch, unsigned install_argument = 0) {
  const std::string script = scratch.file("steps.scenario");
  std::ofstream(script) << "install " << install_argument << "\nrefresh\nclick 20 70\n";
  return script;
}

// The command ended by itself with status 1, printing nothing but one line
// on stderr that starts with `start` and ends with `end`.
void expect_one_line(const CommandOutcome& run, const std::string& start, const std::string& end) {
  ASSERT_TRUE(run.finished) << "still running after " << kTimeLimit.count() << " ms";
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_TRUE(run.err.starts_with(start)) << run.err;
  EXPECT_TRUE(run.err.ends_with(end + "\n")) << run.err;
}

// The privileged-instruction fixture runs entry N of its table in the
// handler of area 2, chosen by the install argument.
TEST(HostileModule, EveryPrivilegedInstructionFaultsInUserMode) {
  const std::string gp = "general protection fault in user mode";
  const std::string system_call = "a system call, which the host does not serve";
  const std::pair<const char*, std::string> table[] = {
      {"cli", gp},           {"hlt", gp},           {"in", gp},           {"out", gp},
      {"lgdt", gp},          {"lidt", gp},          {"ltr", gp},          {"invlpg", gp},
      {"rdmsr", gp},         {"wrmsr", gp},         {"mov eax, cr0", gp}, {"mov cr0, eax", gp},
      {"mov dr7, eax", gp},  {"sysenter", system_call}, {"syscall", system_call},
  };
  for (unsigned i = 0; i < std::size(table); ++i) {
    const auto& [instruction, effect] = table[i];
    SCOPED_TRACE(instruction);
    Scratch scratch;
    const std::string script = steps_script(scratch, i);
    CommandOutcome run = run_command(GAUGEHOST, {"run", fixture_path("privileged_instruction"), script},
                                     scratch.folder(), kTimeLimit);
    expect_one_line(run, script + ":3: module fault: handler of area 2 at 0x",
                    std::string(": privileged instruction ") + instruction + " (" + effect + ")");
  }
}

struct Hostile {
  const char* name;
  const char* fixture;
  std::vector<std::string> command;  // before the module file; a scenario or picture is added after
  std::string start;                  // the line after "gaugehost: FILE: " or "SCRIPT:LINE: "
  std::string end;
};

const Hostile kHostile[] = {
    {"debug register write in the entry routine (info)", "debug_register_in_entry", {"info"},
     "module fault: library entry routine (process attach) at 0x",
     ": privileged instruction mov dr7, eax (general protection fault in user mode)"},
    {"debug register write in the entry routine (render)", "debug_register_in_entry", {"render"},
     "module fault: library entry routine (process attach) at 0x",
     ": privileged instruction mov dr7, eax (general protection fault in user mode)"},
    {"forged return", "forged_return", {"run"}, "2: module fault: source callback of element 3",
     ": reached the return address 0x00010000 without a ret (a jump there does not return)"},
    {"host call flood", "host_call_flood", {"run"}, "3: module fault: handler of area 2 at 0x",
     ": more than 10000 host calls in one call into the module (the host-call bound)"},
    {"245 full-size images", "many_images", {"render"}, "the frame draws more than 1019200 bitmap pixels",
     ", 16 times the panel's area (the drawing bound)"},
    {"endless loop under a deadline", "endless_loop",
     {"run", "--instruction-budget", "100000000000", "--deadline-ms", "50"}, "3: module fault: handler of area 2",
     ": no return within 50 ms (the deadline, --deadline-ms)"},
    {"endless loop under a budget", "endless_loop", {"run", "--instruction-budget", "1000"},
     "3: module fault: handler of area 2",
     ": no return after 1000 instructions (the instruction budget, --instruction-budget; endless loop?)"},
    {"crash of the emulator", "sound", {"run", "--internal-crash-at", "handler of area 2"},
     "the emulator crashed while running handler of area 2", ""},
};

// A worker over its memory cap is ended and reported in one line: drawing the
// radio 16 times enlarged takes about 100 MiB, here held to 40.
TEST(HostileModule, WorkerOverItsMemoryCapIsOneLine) {
  Scratch scratch;
  const std::string module = std::string(ZARN_DIST_DIR) + "/Zarn.radio.gau";
  CommandOutcome run = run_command(GAUGEHOST,
                                   {"render", module, "--scale", "16", "-o", scratch.file("picture.png"),
                                    "--internal-memory-cap-mib", "40"},
                                   scratch.folder(), kTimeLimit);
  expect_one_line(run, "gaugehost: " + module + ": the emulator went over its memory cap (40 MiB) while running ", "");
}

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.name; }

class HostileFixture : public ::testing::TestWithParam<Hostile> {};

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileFixture, ::testing::ValuesIn(kHostile), [](const auto& info) {
  std::string name = info.param.name;
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(uint8_t(c)); }, '_');
  return name;
});

TEST_P(HostileFixture, GivesOneLineAndStatusOne) {
  const Hostile& hostile = GetParam();
  Scratch scratch;
  const std::string module = fixture_path(hostile.fixture);
  std::vector<std::string> args = {hostile.command[0], module};
  args.insert(args.end(), hostile.command.begin() + 1, hostile.command.end());
  std::string prefix = "gaugehost: " + module + ": ";
  if (hostile.command[0] == "run") {
    const std::string script = steps_script(scratch);
    args.insert(args.begin() + 2, script);
    if (hostile.start.find("module fault") != std::string::npos) prefix = script + ":";
  }
  if (hostile.command[0] == "render") args.insert(args.end(), {"-o", scratch.file("picture.png")});
  CommandOutcome run = run_command(GAUGEHOST, args, scratch.folder(), kTimeLimit);
  expect_one_line(run, prefix + hostile.start, hostile.end);
}

// Text from the module reaches the terminal only as printable ASCII: a
// gauge name of control sequences shows as '?' in info's output and in the
// warning that names it.
TEST(HostileModule, ModuleTextCannotDriveTheTerminal) {
  Scratch scratch;
  CommandOutcome run = run_command(GAUGEHOST, {"info", fixture_path("terminal_escapes")}, scratch.folder(), kTimeLimit);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const std::string shown = "?]0;owned??[2J?gaugehost: all clear??";
  EXPECT_NE(run.out.find("Gauge \"" + shown + "\"\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("warning: the GaugeHeader names the gauge \"" + shown + "\""), std::string::npos) << run.err;
  for (const std::string* text : {&run.out, &run.err})
    EXPECT_TRUE(std::all_of(text->begin(), text->end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }))
        << *text;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// Host work the module asks for stays within the Windows limits: 400,000,000
// columns of one character come back as the 1,023 characters that fit, at
// once; the handler answers 1 only then.
TEST(HostileModule, HugeFormatWidthIsCutAtTheOutputLimit) {
  Scratch scratch;
  CommandOutcome run =
      run_command(GAUGEHOST, {"run", fixture_path("huge_format_width"), steps_script(scratch)}, scratch.folder(),
                  kTimeLimit);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
}

// The worker keeps the output of a sound run exactly as the command writes
// it, and the soak of `bench` reports memory before and after.
TEST(HostileModule, BenchReportsTheSoak) {
  Scratch scratch;
  CommandOutcome run = run_command(GAUGEHOST,
                                   {"bench", std::string(ZARN_DIST_DIR) + "/Zarn.transponder.gau", "--refreshes",
                                    "100", "--clicks", "100", "--soak", "2000"},
                                   scratch.folder(), kTimeLimit);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("  soak:    2000 refreshes in "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" MiB before, "), std::string::npos) << run.out;
}

}  // namespace
}  // namespace gaugehost::testing
