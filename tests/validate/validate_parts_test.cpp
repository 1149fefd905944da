// Parts of gaugehost validate on their own: the shrinker keeps to the host's
// protocol, the moved base is chosen from the image, "the same failure" reads
// a printed line into the fields a play gives, the clicks' points of a box
// at the far end of the 32-bit columns are summed without overflow, and a
// replay's proof holds only for the same failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "machine/memory_layout.h"
#include "validate/checks.h"
#include "validate/failure.h"
#include "validate/replay.h"
#include "validate/session.h"

namespace gaugehost::validate {
namespace {

// A failure that needs only a kill: shrunk, it keeps the install a kill
// needs, and no candidate the host could not play is ever played.
TEST(Shrink, KeepsToTheHostsProtocolAndNeverPlaysWhatItRefuses) {
  const std::vector<std::string> lines = {"x87-control-word 0x7F", "install 3", "click 10 20", "refresh",
                                          "set 38 0x1234",         "kill",      "install",     "update"};
  size_t played = 0;
  const Shrunk shrunk = shrink(lines, false, [&](const std::string& scenario, bool) {
    EXPECT_TRUE(playable(scenario_lines(scenario))) << scenario;
    ++played;
    return scenario.find("kill") != std::string::npos;
  });
  EXPECT_EQ(shrunk.lines, (std::vector<std::string>{"install", "kill"}));
  EXPECT_EQ(shrunk.plays, played);
  EXPECT_GT(shrunk.refused, 0u);
}

TEST(MovedBase, DiffersFromTheImagesBaseAndTheAskedOneAndOverlapsNothing) {
  struct Case {
    uint32_t image_base, size, asked;
  };
  const Case cases[] = {
      {0x10000000, 0x8000, 0},           // the usual module: 0x30000000, as before
      {0x30000000, 0x8000, 0},           // linked where modules used to be moved to
      {0x10000000, 0x8000, 0x30000000},  // --base where modules used to be moved to
      {0x2F800000, 0x01000000, 0},       // an image reaching over 0x30000000
      {0x30000000, 0x08000000, 0x10000000},  // a large image, asked elsewhere too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.image_base) + " " + std::to_string(c.size) + " " + std::to_string(c.asked));
    const std::optional<uint32_t> moved = moved_base_for(c.image_base, c.size, c.asked);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved % 0x10000, 0u);
    auto overlaps = [&](uint64_t at, uint64_t size) { return *moved < at + size && at < uint64_t(*moved) + c.size; };
    EXPECT_FALSE(overlaps(c.image_base, c.size));
    if (c.asked) {
      EXPECT_FALSE(overlaps(c.asked, c.size));
    }
    for (const layout::Reserved& area : layout::reserved_areas)
      EXPECT_FALSE(overlaps(area.begin, area.end - area.begin)) << area.name;
  }
  EXPECT_EQ(moved_base_for(0x10000000, 0x8000, 0), 0x30000000u);
  // An image of 1.5 GiB leaves no room beside itself and the host's areas.
  EXPECT_FALSE(moved_base_for(0x10000000, 0x60000000, 0));
}

// What a play gives as fields, a printed line gives back, at any base.
TEST(Failure, APrintedLineGivesTheFieldsOfThePlay) {
  const GuestFault fault("handler of area 2 (knob_left+0x12)", 0x30001116, "EBX not preserved (0xbeef0b0b became 0x1)");
  const Failure played = Failure::of_fault(fault, 0x30000000, 0x8000);
  EXPECT_EQ(
      played,
      (Failure{.kind = "EBX not preserved", .routine = "handler of area 2 (knob_left+0x12)", .place = "m+0x1116"}));
  EXPECT_EQ(Failure::of_printed("s.scenario:4: module fault: " + std::string(fault.what()), "x.gau", "s.scenario",
                                0x30000000, 0x8000),
            played);
  // Moved elsewhere, the same fault is the same failure.
  const GuestFault moved("handler of area 2 (knob_left+0x12)", 0x10001116, "EBX not preserved (0xbeef0b0b became 0x7)");
  EXPECT_EQ(Failure::of_fault(moved, 0x10000000, 0x8000), played);
  // At load, through the command's own line; a budget that ran out has no place.
  const Failure load = Failure::of_printed(
      "gaugehost: x.gau: module fault: library entry routine (process attach) at 0x100010f6: no return after 200000 "
      "instructions (the instruction budget, --instruction-budget; endless loop?)",
      "x.gau", "s.scenario", 0x10000000, 0x8000);
  EXPECT_EQ(load,
            (Failure{.kind = "no return after", .routine = "library entry routine (process attach)", .place = ""}));
  // Another routine or another place is another failure; an expectation
  // is the same only with the same words.
  EXPECT_NE(Failure::of_fault(GuestFault("gauge_kill", 0x30001116, "EBX not preserved"), 0x30000000, 0x8000), played);
  EXPECT_NE(Failure::of_fault(GuestFault(fault.routine, 0x30001118, "EBX not preserved"), 0x30000000, 0x8000), played);
  EXPECT_EQ(Failure::of_printed("s.scenario:9: expected texts \"1\", got \"2\"", "x.gau", "s.scenario", 0, 0),
            Failure::of_message("expected texts \"1\", got \"2\""));
  EXPECT_NE(Failure::of_message("expected texts \"1\", got \"2\""),
            Failure::of_message("expected texts \"1\", got \"\""));
}

// A box at column 0x7FFFFFF0, 32 wide: its far edge lies past int. Summed
// in 64 bits nothing overflows (the sanitizer build would stop here), and
// only the points on the panel are clicked.
TEST(ClickPoints, OfABoxAtTheFarEndOfTheColumnsAreSummedIn64Bits) {
  generate::PanelFacts facts;
  facts.width = 490;
  facts.height = 130;
  facts.areas = {{0x7FFFFFF0, 55, 0x20, 30}, {10, 20, 0x7FFFFFFF, 0x7FFFFFFF}, {-0x7FFFFFF0, 0, 0x7FFFFFF8, 4}};
  EXPECT_EQ(click_points(facts), (std::vector<std::pair<int, int>>{{10, 20}, {11, 21}, {7, 0}, {7, 3}, {6, 2}}));
}

// The proof runs the replay's words as a program; here a script stands in
// for gaugehost, printing a fault as gaugehost run prints one. Only the same
// failure proves the replay; another one, or a pass, is why it does not.
TEST(ReplayProof, HoldsOnlyForTheSameFailure) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/validate-parts-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string faults = folder + "/faults.sh", passes = folder + "/passes.sh";
  std::ofstream(faults)
      << "#!/bin/sh\necho \"gaugehost: $2: warning: a warning first\" >&2\n"
         "echo \"$3:3: module fault: gauge_kill at 0x10001000: EBX not preserved (0x1 became 0x2)\" >&2\n"
         "exit 1\n";
  std::ofstream(passes) << "#!/bin/sh\nexit 0\n";
  chmod(faults.c_str(), 0755);
  chmod(passes.c_str(), 0755);
  Context context;
  context.image_size = 0x8000;
  const Failure kill{.kind = "EBX not preserved", .routine = "gauge_kill", .place = "m+0x1000"};
  const Replay replay{.scenario = "s.scenario", .argv = {faults, "run", "x.gau", "s.scenario"}, .base = 0x10000000};
  EXPECT_EQ(replay_disproved(context, replay, kill), "");
  Failure other = kill;
  other.routine = "handler of area 2";
  EXPECT_EQ(
      replay_disproved(context, replay, other),
      "run as printed, it failed otherwise (EBX not preserved in gauge_kill at m+0x1000, not EBX not preserved in "
      "handler of area 2 at m+0x1000): s.scenario:3: module fault: gauge_kill at 0x10001000: EBX not preserved "
      "(0x1 became 0x2)");
  EXPECT_EQ(replay_disproved(context, Replay{.scenario = "s.scenario", .argv = {passes, "run", "x.gau", "s.scenario"},
                                             .base = 0x10000000},
                             kill),
            "run as printed, it passed");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace gaugehost::validate
