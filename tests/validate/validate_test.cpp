#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

const std::string kDist = ZARN_DIST_DIR, kFixtures = ZARN_FIXTURE_DIR;

CommandOutcome validate(const Scratch& scratch, const std::string& module, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"validate", module, "--replay-dir", scratch.file("replays")};
  args.insert(args.end(), more.begin(), more.end());
  return run_command(GAUGEHOST, args, scratch.folder(), promptly(300s));
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ShippedGauge : public ::testing::TestWithParam<std::string> {};

TEST_P(ShippedGauge, PassesEveryCheckAtTheDefaultLevel) {
  Scratch scratch;
  CommandOutcome run = validate(scratch, kDist + "/" + GetParam() + ".gau");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("5 checks: 5 passed, 0 failed, 0 skipped"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("sessions/s"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Validate, ShippedGauge, ::testing::Values("Zarn.transponder", "Zarn.radio", "Zarn.decimal"));

// A hidden-fault fixture, the check that must find it and the words of the
// one line it fails with.
struct Hidden {
  std::string fixture, check, problem;
};

class HiddenFault : public ::testing::TestWithParam<Hidden> {};

TEST_P(HiddenFault, IsFoundShrunkAndReplayedAsPrinted) {
  const Hidden& c = GetParam();
  Scratch scratch;
  const std::string json = scratch.file("report.json");
  CommandOutcome run = validate(scratch, kFixtures + "/fixture." + c.fixture + ".gau", {"--json", json});
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exit_status, 1) << run.out << run.err;
  std::smatch line;
  ASSERT_TRUE(std::regex_search(run.out, line, std::regex(c.check + " +FAIL +([^\n]*)"))) << run.out;
  EXPECT_NE(line.str(1).find(c.problem), std::string::npos) << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\n +seed: [0-9]+\n"))) << run.out;

  // The report names the same replay.
  nlohmann::json report = nlohmann::json::parse(read(json));
  std::string command, scenario;
  for (const auto& check : report.at("checks"))
    if (check.at("check") == c.check) {
      EXPECT_EQ(check.at("verdict"), "FAIL");
      command = check.at("replay").at("command");
      scenario = check.at("replay").at("scenario");
    }
  ASSERT_FALSE(command.empty()) << report.dump(2);
  EXPECT_NE(run.out.find("replay: " + command + "\n"), std::string::npos) << run.out;

  // At most about ten actions.
  size_t actions = 0;
  std::istringstream lines(read(scenario));
  for (std::string text; std::getline(lines, text);) actions += !text.empty() && text[0] != '#';
  EXPECT_LE(actions, 10u) << read(scenario);

  // Run as printed, it fails again, with the same problem.
  CommandOutcome replay = run_command("/bin/sh", {"-c", command}, scratch.folder(), promptly(60s));
  ASSERT_TRUE(replay.finished);
  EXPECT_EQ(replay.exit_status, 1) << command << "\n" << replay.out << replay.err;
  EXPECT_NE(replay.err.find(c.problem), std::string::npos) << replay.err;
}

INSTANTIATE_TEST_SUITE_P(
    Validate, HiddenFault,
    ::testing::Values(Hidden{"overflow_on_one_digit", "random-sessions", "wrote past its two-byte text buffer"},
                      Hidden{"x87_uneven_at_24_bits", "random-sessions", "x87 stack left with 2 values"},
                      Hidden{"ebx_clobbered_when_moved", "random-sessions", "EBX not preserved"},
                      Hidden{"direction_flag_on_fifth_click", "random-sessions", "direction flag left set"}),
    [](const auto& info) { return info.param.fixture; });

// Modules that break rules everywhere, or are no module at all: every check
// gets a verdict, the command ends with status 1, nothing crashes it.
TEST(Validate, HostileModulesGetFailingVerdictsNotACrash) {
  Scratch scratch;
  {
    std::ofstream garbage(scratch.file("garbage.gau"), std::ios::binary);
    garbage << "MZ this is no module at all";
  }
  for (const std::string& module :
       {scratch.file("garbage.gau"), kFixtures + "/fixture.endless_loop.gau", kFixtures + "/fixture.host_call_flood.gau",
        kFixtures + "/fixture.processor_fault.gau", kFixtures + "/fixture.areas_without_end.gau",
        kFixtures + "/fixture.unknown_import.gau"}) {
    CommandOutcome run = validate(scratch, module, {"--level", "1"});
    ASSERT_TRUE(run.finished) << module;
    EXPECT_EQ(run.signal, 0) << module;
    EXPECT_EQ(run.exit_status, 1) << module << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find(" FAIL "), std::string::npos) << module << "\n" << run.out;
    EXPECT_NE(run.out.find("summary: 5 checks"), std::string::npos) << module << "\n" << run.out;
  }
}

TEST(Validate, RefusesAnUnknownCheckOrLevelWithOneLine) {
  Scratch scratch;
  const std::string module = kDist + "/Zarn.transponder.gau";
  CommandOutcome only = validate(scratch, module, {"--only", "speed"});
  EXPECT_EQ(only.exit_status, 2);
  EXPECT_EQ(only.err, "gaugehost: --only: no check \"speed\" (the checks: structure, lifecycle, random-sessions, "
                      "determinism, clicks)\n");
  CommandOutcome level = validate(scratch, module, {"--level", "11"});
  EXPECT_NE(level.exit_status, 0);
  EXPECT_EQ(level.err.rfind("--level: Value 11 not in range 1 to 10\n", 0), 0u) << level.err;
}

TEST(Validate, OnlyRunsTheChecksNamed) {
  Scratch scratch;
  CommandOutcome run = validate(scratch, kDist + "/Zarn.radio.gau", {"--only", "structure", "clicks", "--level", "1"});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("2 checks: 2 passed"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("lifecycle"), std::string::npos) << run.out;
}

}  // namespace
