#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "run_command.h"
#include "scratch.h"

namespace {

using gaugehost::testing::CommandOutcome;
using gaugehost::testing::promptly;
using gaugehost::testing::run_command;
using gaugehost::testing::Scratch;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Held as std::string so that + joins them to literals and test parameters further down.
const std::string kDist = ZARN_DIST_DIR, kFixtures = ZARN_FIXTURE_DIR;

std::string fixture(const std::string& name) { return kFixtures + "/fixture." + name + ".gau"; }

CommandOutcome validate(const Scratch& scratch, const std::string& module, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"validate", module, "--replay-dir", scratch.file("replays")};
  args.insert(args.end(), more.begin(), more.end());
  return run_command(GAUGEHOST, args, scratch.folder(), promptly(300s));
}

// An unreadable path gives an empty string, not an error. For the JSON report that still fails the
// test, because parsing empty text throws.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The JSON report's entry of a check.
nlohmann::json entry_of(const nlohmann::json& report, const std::string& check) {
  for (const auto& entry : report.at("checks"))
    if (entry.at("check") == check) return entry;
  return nullptr;
}

// The parameter is the module's file name without its folder and ".gau".
class ShippedGauge : public ::testing::TestWithParam<std::string> {};

TEST_P(ShippedGauge, PassesEveryCheckAtTheDefaultLevel) {
  Scratch scratch;
  CommandOutcome run = validate(scratch, kDist + "/" + GetParam() + ".gau");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("7 checks: 7 passed, 0 failed, 0 skipped"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("sessions/s"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Validate, ShippedGauge, ::testing::Values("Zarn.transponder", "Zarn.radio", "Zarn.decimal"));

// A hidden-fault fixture, the check that must find it, the words of the one
// line it fails with and of the line its replay fails with, the options it
// is validated with, and what else holds of it.
struct Hidden {
  std::string fixture, check, problem, replayed;
  std::vector<std::string> options = {};
  std::string passes = "";      // a check that must pass all the same
  size_t fewest_lines = 1;      // the replay cannot be shorter and still be the fault
  bool sound_passes = true;     // the sound fixture passes the replay: it is the module's fault, not the scenario's
  std::string module = "";      // the fixture's file, when it is not tests/fixtures' fixture.NAME.gau
  std::string sound = "";       // and the sound one's
};

void PrintTo(const Hidden& hidden, std::ostream* out) { *out << hidden.fixture; }

class HiddenFault : public ::testing::TestWithParam<Hidden> {};

TEST_P(HiddenFault, IsFoundShrunkAndReplayedAsPrinted) {
  const Hidden& c = GetParam();
  Scratch scratch;
  const std::string json = scratch.file("report.json");
  std::vector<std::string> options = c.options;
  options.insert(options.end(), {"--json", json});
  CommandOutcome run = validate(scratch, c.module.empty() ? fixture(c.fixture) : c.module, options);
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
  std::smatch line;
  ASSERT_TRUE(std::regex_search(run.out, line, std::regex(c.check + " +FAIL +([^\n]*)"))) << run.out;
  EXPECT_NE(line.str(1).find(c.problem), std::string::npos) << run.out;
  if (!c.passes.empty()) {
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\n" + c.passes + " +pass "))) << run.out;
  }

  // The report names the same replay, and the failure it shows.
  const nlohmann::json report = nlohmann::json::parse(read(json));
  const nlohmann::json entry = entry_of(report, c.check);
  ASSERT_FALSE(entry.is_null()) << report.dump(2);
  EXPECT_EQ(entry.at("verdict"), "FAIL");
  ASSERT_TRUE(entry.contains("replay") && entry.contains("failure")) << entry.dump(2);
  const std::string command = entry.at("replay").at("command");
  const std::string scenario = entry.at("replay").at("scenario");
  std::vector<std::string> argv = entry.at("replay").at("argv");
  EXPECT_NE(run.out.find("replay: " + command + "\n"), std::string::npos) << run.out;

  size_t actions = 0;
  std::istringstream lines(read(scenario));
  for (std::string text; std::getline(lines, text);) actions += !text.empty() && text[0] != '#';
  EXPECT_LE(actions, 10u) << read(scenario);
  EXPECT_GE(actions, c.fewest_lines) << read(scenario);

  // Run as printed, it fails again, with the same problem.
  CommandOutcome replay = run_command("/bin/sh", {"-c", command}, scratch.folder(), promptly(60s));
  ASSERT_TRUE(replay.finished);
  EXPECT_EQ(replay.exit_status, 1) << command << "\n" << replay.out << replay.err;
  EXPECT_NE(replay.err.find(c.replayed), std::string::npos) << replay.err;

  // The same scenario with the same options holds for the sound panel,
  // given the declaration the replay names variables and events by.
  if (c.sound_passes) {
    const std::string module = c.module.empty() ? fixture(c.fixture) : c.module;
    const std::string sound_module = c.sound.empty() ? fixture("sound") : c.sound;
    argv.at(2) = scratch.file(fs::path(sound_module).filename().string());
    fs::copy_file(sound_module, argv.at(2));
    const std::string declaration = fs::exists(module + ".json") ? module + ".json" : sound_module + ".json";
    if (fs::exists(declaration)) fs::copy_file(declaration, argv.at(2) + ".json");
    CommandOutcome sound = run_command(argv.at(0), {argv.begin() + 1, argv.end()}, scratch.folder(), 60s);
    EXPECT_EQ(sound.exit_status, 0) << read(scenario) << sound.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Validate, HiddenFault,
    ::testing::Values(
        Hidden{"overflow_on_one_digit", "random-sessions", "wrote past its two-byte text buffer",
               "wrote past its two-byte text buffer"},
        Hidden{"x87_uneven_at_24_bits", "random-sessions", "x87 stack left with 2 values",
               "x87 stack left with 2 values"},
        Hidden{"ebx_clobbered_when_moved", "random-sessions", "EBX not preserved", "EBX not preserved"},
        Hidden{"direction_flag_on_fifth_click", "random-sessions", "direction flag left set",
               "direction flag left set"},
        // Linked at 0x30000000: the moved sessions go elsewhere.
        Hidden{"ebx_clobbered_away_from_its_base", "random-sessions", "EBX not preserved", "EBX not preserved"},
        // The fault needs the install, the click and the kill: no shorter
        // scenario the host could play shows it.
        Hidden{"second_area_list", "random-sessions", "is not the installed list", "is not the installed list",
               {}, "", 3},
        // Held to a budget of 4,000, a call of 2,000 is over half of it; the
        // replay sets the budget to the half (once, in place of the 4,000).
        Hidden{"long_handler", "random-sessions", "over 50% of the budget (2000 of 4000)",
               "no return after 2000 instructions", {"--instruction-budget", "4000"}},
        // The entry routine's work is the load's finding, not a session's.
        Hidden{"long_entry_routine", "lifecycle", "the load: a call took",
               "library entry routine (process attach) at 0x100010f6: no return after 200000 instructions",
               {"--level", "7"}, "random-sessions", 0},
        // One value of a declared range of 50,001.
        Hidden{"fault_at_one_value", "random-sessions", "invalid instruction", "invalid instruction",
               {"--level", "10"}},
        // The unload is a step of its own: `gaugehost run` fails there too.
        Hidden{"fault_at_unload", "lifecycle", "module fault while unloading: module_deinit at",
               "module fault: module_deinit at"},
        // A quote mark, then a line feed: the replay quotes both.
        Hidden{"text_changes_after_first_refresh", "lifecycle", "expected texts \"\\\"\", got \"\\x0A\"",
               "expected texts \"\\\"\", got \"\\x0A\"", {}, "", 4, false}),
    [](const auto& info) { return info.param.fixture; });

std::string ordinary(const std::string& build) { return kFixtures + "/ordinary/ordinary." + build + ".gau"; }

// The plain-C gauge built the ordinary way, each with one planted fault that
// Windows' own heap lets pass (the random sessions pass) and the verifying
// heap names, at the instruction or at the call; the same gauge without it
// passes the replay.
Hidden planted(const std::string& build, const std::string& check, const std::string& problem,
               const std::string& replayed, size_t fewest_lines = 1) {
  return Hidden{.fixture = build, .check = check, .problem = problem, .replayed = replayed, .options = {},
                .passes = "random-sessions", .fewest_lines = fewest_lines, .sound_passes = true,
                .module = ordinary(build), .sound = ordinary("c_o2")};
}

INSTANTIATE_TEST_SUITE_P(
    Planted, HiddenFault,
    ::testing::Values(
        // The left knob turns 0 to 7, whose text goes a byte past the block.
        planted("overrun", "heap", "write to unmapped memory at 0x02003000 (1 byte past the end of a heap block",
                "of 36 bytes at 0x02002fdc, allocated by calloc at", 3),
        planted("use_after_free", "heap", "write to unmapped memory at 0x02002fe0 (4 bytes into a heap block",
                "freed by realloc at", 2),
        planted("double_free", "heap", "module_deinit at 0x", "double free of a heap block of 16 bytes", 2),
        planted("leak_per_cycle", "resources",
                "the gauge holds more with every install/kill cycle: 28 heap blocks (448 bytes) more after kill 30",
                "heap blocks left after the unload: 1 (16 bytes)"),
        planted("lock_across_return", "resources", "gauge_update at 0x",
                "returned holding a critical section: the one at", 3)),
    [](const auto& info) { return info.param.fixture; });

// Each ordinary build passes every check, the heap and resources checks
// included; the C++ build with its DLLs loaded from beside it. Prints each
// build's sessions per second at the default level.
class OrdinaryBuildValidates : public ::testing::TestWithParam<std::string> {};

TEST_P(OrdinaryBuildValidates, PassesEveryCheck) {
  Scratch scratch;
  std::vector<std::string> options = {"--json", scratch.file("report.json")};
  if (GetParam() == "cpp_dlls") options.push_back("--dlls-beside-gauge");
  CommandOutcome run = validate(scratch, ordinary(GetParam()), options);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("7 checks: 7 passed"), std::string::npos) << run.out;
  const nlohmann::json report = nlohmann::json::parse(read(scratch.file("report.json")));
  for (const char* check : {"random-sessions", "heap"})
    std::printf("%s: %s %s sessions/s\n", GetParam().c_str(), check,
                entry_of(report, check).at("figures").value("sessions_per_second", nlohmann::json()).dump().c_str());
}

INSTANTIATE_TEST_SUITE_P(Validate, OrdinaryBuildValidates,
                         ::testing::Values("c_o2", "c_static", "cpp_dlls", "cpp_static", "clang_lld", "kernel32_only",
                                           "printf_float", "printf_msvcrt"));

// What the structure check says of imports and of the Windows a header asks
// for: every DLL import comes from Windows, none from the panel host.
TEST(Validate, TheStructureCheckListsTheImportsByDllAndTheWindowsAskedFor) {
  Scratch scratch;
  CommandOutcome lld = validate(scratch, ordinary("clang_lld"), {"--only", "structure"});
  EXPECT_EQ(lld.exit_status, 0) << lld.out << lld.err;
  EXPECT_NE(lld.out.find("; 39 imports from 2 DLLs, all provided by gaugehost; warning: the header asks for Windows "
                         "6.0 (OS version 6.0, subsystem version 6.0), newer than the panel host's Windows 4.0"),
            std::string::npos)
      << lld.out;
  EXPECT_NE(lld.out.find("\n                         imports KERNEL32.dll: 14 functions, all provided by gaugehost\n"
                         "                         imports msvcrt.dll: 25 functions, all provided by gaugehost\n"),
            std::string::npos)
      << lld.out;
  CommandOutcome dlls = validate(scratch, ordinary("cpp_dlls"), {"--only", "structure", "--dlls-beside-gauge"});
  EXPECT_NE(dlls.out.find("; 46 imports from 4 DLLs, 42 provided by gaugehost, 4 by the DLLs beside it"),
            std::string::npos)
      << dlls.out;
  EXPECT_NE(dlls.out.find("imports libstdc++-6.dll: 2 functions, from the DLL beside the gauge"), std::string::npos)
      << dlls.out;
  // What the DLLs beside it import, and what of that gaugehost lacks.
  EXPECT_TRUE(std::regex_search(dlls.out, std::regex("\n +libstdc\\+\\+-6\\.dll imports msvcrt\\.dll: 85 functions, "
                                                     "[0-9]+ provided by gaugehost; not _aligned_free, [^\n]* which "
                                                     "Windows has: a call to one stops a run in gaugehost, naming it\n")))
      << dlls.out;
  EXPECT_EQ(dlls.out.find("warning"), std::string::npos) << "ld's header asks for 4.0\n" << dlls.out;
  CommandOutcome refused = validate(scratch, ordinary("cpp_dlls"), {"--only", "structure"});
  EXPECT_NE(refused.out.find("structure        FAIL    the module cannot be loaded: needs libgcc_s_dw2-1.dll and "
                             "libstdc++-6.dll, which Windows does not have"),
            std::string::npos)
      << refused.out;
  CommandOutcome shipped = validate(scratch, kDist + "/Zarn.transponder.gau", {"--only", "structure"});
  EXPECT_NE(shipped.out.find("; 1 import from 1 DLL, all provided by gaugehost"), std::string::npos) << shipped.out;
  EXPECT_NE(shipped.out.find("imports USER32.dll: 1 function, provided by gaugehost"), std::string::npos) << shipped.out;
}

// The module named through a symlink whose folder holds its declaration: the
// replay names the symlink, so it reads the same declaration and fails again
// (the file it points at has none beside it, and there the variable is read
// as a double, which shows no digit 5).
TEST(Validate, AReplayNamesTheModuleAsGivenSymlinkKept) {
  Scratch scratch;
  fs::create_directories(scratch.file("real"));
  fs::create_directories(scratch.file("link"));
  fs::copy_file(fixture("overflow_on_one_digit"), scratch.file("real/fixture.overflow_on_one_digit.gau"));
  fs::create_symlink("../real/fixture.overflow_on_one_digit.gau",
                     scratch.file("link/fixture.overflow_on_one_digit.gau"));
  fs::copy_file(fixture("overflow_on_one_digit") + ".json",
                scratch.file("link/fixture.overflow_on_one_digit.gau.json"));
  const std::string json = scratch.file("report.json");
  CommandOutcome run = validate(scratch, scratch.file("link/fixture.overflow_on_one_digit.gau"),
                                {"--only", "random-sessions", "--json", json});
  ASSERT_EQ(run.exit_status, 1) << run.out << run.err;
  const nlohmann::json argv = entry_of(nlohmann::json::parse(read(json)), "random-sessions").at("replay").at("argv");
  EXPECT_EQ(argv.at(2), scratch.file("link/fixture.overflow_on_one_digit.gau"));
  const std::vector<std::string> words = argv;
  CommandOutcome replay = run_command(words.at(0), {words.begin() + 1, words.end()}, scratch.folder(), 60s);
  EXPECT_EQ(replay.exit_status, 1) << replay.err;
  EXPECT_NE(replay.err.find("wrote past its two-byte text buffer"), std::string::npos) << replay.err;
}

// The JUnit report, read by an XML parser as a CI system would: one test
// case per check, a failure's message its line and its text the replay, all
// of it escaped, from a module in a folder named with &, <, > and quotes.
TEST(Validate, WritesJUnitXmlThatAnXmlReaderReads) {
  Scratch scratch;
  const std::string folder = scratch.file("a&b <c> \"d\" 'e'");
  fs::create_directories(folder);
  const std::string module = folder + "/fixture.direction_flag_on_fifth_click.gau";
  fs::copy_file(fixture("direction_flag_on_fifth_click"), module);
  fs::copy_file(fixture("direction_flag_on_fifth_click") + ".json", module + ".json");
  CommandOutcome run = validate(scratch, module, {"--junit", scratch.file("report.xml"), "--level", "1"});
  ASSERT_EQ(run.exit_status, 1) << run.out << run.err;
  std::smatch failure;
  ASSERT_TRUE(std::regex_search(run.out, failure, std::regex("random-sessions +FAIL +([^\n]*)"))) << run.out;
  std::smatch replay;
  ASSERT_TRUE(std::regex_search(run.out, replay, std::regex("\n +replay: ([^\n]*)"))) << run.out;
  const std::string reader = R"(
import sys, xml.etree.ElementTree as tree
root = tree.parse(sys.argv[1]).getroot()
suite = root.find("testsuite")
print(root.tag, suite.get("tests"), suite.get("failures"), suite.get("errors"), suite.get("skipped"))
print(suite.find("properties/property[@name='module']").get("value"))
for case in suite.findall("testcase"):
    failed = case.find("failure")
    print(case.get("name"), "FAIL" if failed is not None else "pass")
    if failed is not None and case.get("name") == "random-sessions":
        print(failed.get("message"))
        print([line for line in failed.text.splitlines() if line.startswith("replay: ")][0])
)";
  CommandOutcome read_back =
      run_command("/usr/bin/python3", {"-c", reader, scratch.file("report.xml")}, scratch.folder(), 60s);
  ASSERT_EQ(read_back.exit_status, 0) << read_back.err << read(scratch.file("report.xml"));
  EXPECT_EQ(read_back.out, "testsuites 7 4 0 0\n" + module +
                               "\nstructure pass\nlifecycle pass\nrandom-sessions FAIL\n" + failure.str(1) +
                               "\nreplay: " + replay.str(1) + "\ndeterminism pass\nclicks FAIL\nheap FAIL\n"
                               "resources FAIL\n")
      << read(scratch.file("report.xml"));
  // The replay, quoted for the shell, runs as printed from that folder.
  CommandOutcome again = run_command("/bin/sh", {"-c", replay.str(1)}, scratch.folder(), 60s);
  EXPECT_EQ(again.exit_status, 1) << again.err;
  EXPECT_NE(again.err.find("direction flag left set"), std::string::npos) << again.err;
}

// Modules that break rules everywhere, or are no module at all: every check
// gets a verdict, the command ends with status 1, nothing crashes it.
TEST(Validate, HostileModulesGetFailingVerdictsNotACrash) {
  Scratch scratch;
  {
    std::ofstream garbage(scratch.file("garbage.gau"), std::ios::binary);
    garbage << "MZ this is no module at all";
  }
  for (const std::string& module :
       {scratch.file("garbage.gau"), fixture("endless_loop"), fixture("host_call_flood"), fixture("processor_fault"),
        fixture("areas_without_end"), fixture("unknown_import")}) {
    CommandOutcome run = validate(scratch, module, {"--level", "1"});
    ASSERT_TRUE(run.finished) << module;
    EXPECT_EQ(run.signal, 0) << module;
    EXPECT_EQ(run.exit_status, 1) << module << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find(" FAIL "), std::string::npos) << module << "\n" << run.out;
    EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << module << "\n" << run.out;
    EXPECT_NE(run.out.find("summary: 7 checks"), std::string::npos) << module << "\n" << run.out;
  }
  // A child that threw says what it threw: here the install, in the child
  // that reads the panel for the generator.
  CommandOutcome run = validate(scratch, fixture("areas_without_end"), {"--only", "random-sessions", "--level", "1"});
  EXPECT_TRUE(std::regex_search(run.out, std::regex("random-sessions +FAIL +reading the panel: the session's process "
                                                    "failed: gauge_install at 0x[0-9a-f]{8}: install_mouse_areas: "
                                                    "mouse-area list has no end record")))
      << run.out;
}

// Fail closed: a check that runs past its time limit fails saying so, and a
// run in which every check was skipped checked nothing and does not pass.
TEST(Validate, AChecksTimeLimitAndARunThatCheckedNothingFail) {
  Scratch scratch;
  CommandOutcome late = validate(scratch, fixture("endless_loop"),
                                 {"--only", "clicks", "--instruction-budget", "1099511627776", "--deadline-ms",
                                  "3600000", "--internal-check-seconds", "2"});
  EXPECT_EQ(late.exit_status, 1) << late.out << late.err;
  EXPECT_TRUE(
      std::regex_search(late.out, std::regex("clicks +FAIL +did not finish within 2 s, its time limit at level 3 "
                                             "\\(it was running handler of area 2\\)")))
      << late.out;

  CommandOutcome nothing = validate(scratch, fixture("areas_far_right"), {"--only", "clicks"});
  EXPECT_EQ(nothing.exit_status, 1) << nothing.out << nothing.err;
  EXPECT_NE(nothing.out.find("clicks           skipped no point of any mouse area lies on the panel"),
            std::string::npos)
      << nothing.out;
  EXPECT_NE(nothing.out.find("; nothing was checked, so the gauge does not pass\n"), std::string::npos) << nothing.out;
}

TEST(Validate, RefusesAnUnknownCheckOrLevelWithOneLine) {
  Scratch scratch;
  const std::string module = kDist + "/Zarn.transponder.gau";
  CommandOutcome only = validate(scratch, module, {"--only", "speed"});
  EXPECT_EQ(only.exit_status, 2);
  EXPECT_EQ(only.err, "gaugehost: --only: no check \"speed\" (the checks: structure, lifecycle, random-sessions, "
                      "determinism, clicks, heap, resources)\n");
  CommandOutcome level = validate(scratch, module, {"--level", "11"});
  EXPECT_NE(level.exit_status, 0);
  EXPECT_EQ(level.err.rfind("--level: Value 11 not in range 1 to 10\n", 0), 0u) << level.err;
}

TEST(Validate, OnlyRunsTheChecksNamed) {
  Scratch scratch;
  CommandOutcome run = validate(scratch, kDist + "/Zarn.radio.gau", {"--only", "structure", "clicks", "--level", "1"});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("2 checks: 2 passed"), std::string::npos) << run.out;
  // A check left out by --only must not be mentioned at all, not even as skipped.
  EXPECT_EQ(run.out.find("lifecycle"), std::string::npos) << run.out;
}

}  // namespace
