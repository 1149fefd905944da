// The judge's comparisons, on small files of what each side printed: every
// way the two sides can part is a difference, and the figures count what
// both sides did, not what was asked of them. Last, gaugehost's side of the
// fault cases that Wine shows as a host write into read-only memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "compare.h"
#include "gaugehost_side.h"
#include "generate/printf_cases.h"
#include "scratch.h"

namespace judge {
namespace {

std::string fixture(const std::string& name) { return std::string(COMPARATOR_DIR) + "/" + name; }

struct Compared {
  size_t differences = 0;
  std::string summary, details;
};

// ---- wsprintfA: three cases of the corpus made from seed 1.

Compared wsprintf(const std::string& ours, const std::string& theirs) {
  Compared c;
  std::ostringstream details;
  c.differences = compare_wsprintf(1, 3, fixture(ours), fixture(theirs), details, c.summary);
  c.details = details.str();
  return c;
}

TEST(CompareWsprintf, TheSameLinesForEveryCaseAreNoDifference) {
  Compared c = wsprintf("wsprintf-3-cases.txt", "wsprintf-3-cases.txt");
  EXPECT_EQ(c.differences, 0u) << c.details;
  EXPECT_EQ(c.summary, "judge: wsprintfA: 3 cases, 0 differences");
}

struct WsprintfDifference {
  const char* what;
  const char* gaugehost;
  const char* wine;
  const char* first_line;  // of the report
};

const WsprintfDifference kWsprintfDifferences[] = {
    {"both_sides_fault", "wsprintf-case-1-faulted.txt", "wsprintf-case-1-faulted.txt", "case 1 differs"},
    {"wine_faults", "wsprintf-3-cases.txt", "wsprintf-case-1-faulted.txt", "case 1 differs"},
    {"wine_short", "wsprintf-3-cases.txt", "wsprintf-2-cases.txt", "case 2 differs"},
    {"gaugehost_short", "wsprintf-2-cases.txt", "wsprintf-3-cases.txt", "case 2 differs"},
    {"wine_has_an_extra_line", "wsprintf-3-cases.txt", "wsprintf-4-lines.txt",
     "line 4 lies past the corpus's 3 cases"},
    {"cases_out_of_order_on_both_sides", "wsprintf-out-of-order.txt", "wsprintf-out-of-order.txt", "case 1 differs"},
};

class WsprintfParting : public ::testing::TestWithParam<WsprintfDifference> {};
INSTANTIATE_TEST_SUITE_P(Files, WsprintfParting, ::testing::ValuesIn(kWsprintfDifferences),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_P(WsprintfParting, IsADifference) {
  const WsprintfDifference& d = GetParam();
  Compared c = wsprintf(d.gaugehost, d.wine);
  EXPECT_GE(c.differences, 1u);
  EXPECT_TRUE(c.details.starts_with(std::string("judge: wsprintfA: ") + d.first_line + " (seed 1)\n")) << c.details;
  EXPECT_EQ(c.summary, "judge: wsprintfA: 3 cases, " + std::to_string(c.differences) + " differences");
}

// ---- msvcrt's printf family: the corpus's comparison is the wsprintfA
// corpus's, under its own name and with its own cases.

TEST(ComparePrintf, NamesItsCorpusAndShowsTheCaseThatDiffers) {
  std::ostringstream details;
  std::string summary;
  EXPECT_EQ(compare_printf(1, 3, fixture("printf-3-cases.txt"), fixture("printf-3-cases.txt"), details, summary), 0u)
      << details.str();
  EXPECT_EQ(summary, "judge: msvcrt printf: 3 cases, 0 differences");
  EXPECT_EQ(compare_printf(1, 3, fixture("printf-3-cases.txt"), fixture("printf-2-cases.txt"), details, summary), 1u);
  EXPECT_TRUE(details.str().starts_with("judge: msvcrt printf: case 2 differs (seed 1)\n  the case:  ")) << details.str();
  EXPECT_NE(details.str().find(gaugehost::generate::describe_printf_case(gaugehost::generate::printf_case(1, 2))),
            std::string::npos);
}

// ---- Sessions: two sessions of four actions each.

class CompareSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    replay_.dir = scratch_.folder();
    replay_.gaugehost = "gaugehost";
    replay_.winehost = "winehost.exe";
  }

  Compared sessions(const std::string& ours, const std::string& theirs) {
    Compared c;
    std::ostringstream details;
    std::vector<SessionRun> runs = {{fixture("sessions.txt"), fixture(ours), fixture(theirs), "", false}};
    c.differences = compare_sessions("dist/Zarn.fixture.gau", runs, replay_, details, c.summary);
    c.details = details.str();
    return c;
  }

  gaugehost::testing::Scratch scratch_;
  Replay replay_;
};

TEST_F(CompareSessions, CountsTheActionsBothSidesPlayed) {
  Compared c = sessions("transcripts-played.txt", "transcripts-played.txt");
  EXPECT_EQ(c.summary, "judge: Zarn.fixture: 2 sessions, 8 actions, 0 differences");
  // Both stopped in the same place: no difference, but only what was played counts.
  c = sessions("transcripts-session-2-stopped.txt", "transcripts-session-2-stopped.txt");
  EXPECT_EQ(c.summary, "judge: Zarn.fixture: 2 sessions, 6 actions, 0 differences");
  c = sessions("transcripts-played.txt", "transcripts-session-2-stopped.txt");
  EXPECT_EQ(c.summary, "judge: Zarn.fixture: 2 sessions, 6 actions, 1 differences");
  EXPECT_TRUE(c.details.starts_with("judge: Zarn.fixture: session 2 (preferred base) differs at transcript line 4\n"))
      << c.details;
}

TEST_F(CompareSessions, ATranscriptOfASessionNobodyAskedForIsADifference) {
  Compared c = sessions("transcripts-played.txt", "transcripts-with-session-3.txt");
  EXPECT_EQ(c.differences, 1u);
  EXPECT_EQ(c.details, "judge: Zarn.fixture: Wine has a transcript of session 3, which the file of sessions does not hold\n");
}

// ---- Faults: gaugehost's outcome against winehost's line.

struct FaultCase {
  const char* what;
  FaultOutcome gaugehost;
  const char* wine;
  bool same;
};

const FaultCase kFaultCases[] = {
    {"same_routine_kind_and_place", {"handler of area 2", "read violation at m+0x1010"},
     "wine-read-violation-in-area-2.err", true},
    {"different_routine", {"handler of area 2", "read violation at m+0x1010"}, "wine-read-violation-in-area-3.err",
     false},
    {"wine_names_no_routine", {"handler of area 2", "read violation at m+0x1010"},
     "wine-read-violation-outside-routines.err", true},
    {"gaugehost_names_no_routine", {"", "read violation at m+0x1010"}, "wine-read-violation-in-area-3.err", true},
    {"different_place", {"handler of area 2", "read violation at m+0x1014"}, "wine-read-violation-in-area-2.err",
     false},
    {"different_kind", {"handler of area 2", "write violation at m+0x1010"}, "wine-read-violation-in-area-2.err",
     false},
    {"element_routine_named_in_each_host's_words",
     {"source callback of element 3 (IconElement at 15,60)", "x87 divide by zero at m+0x1234"},
     "wine-x87-unplaced.err", true},
    {"x87_fault_in_another_element",
     {"source callback of element 4 (IconElement at 15,60)", "x87 divide by zero at m+0x1234"},
     "wine-x87-unplaced.err", false},
    {"host_write_into_read_only_import_table", {"", "write violation by the host writing ImportTable at m+0x6000"},
     "wine-host-writing-import-table.err", true},
    {"host_write_into_another_record", {"", "write violation by the host writing StringElement at m+0x6000"},
     "wine-host-writing-import-table.err", false},
    {"wine_stopped_for_another_reason", {"handler of area 2", "read violation at m+0x1010"}, "wine-stopped.err",
     false},
    {"wine_did_not_fault", {"handler of area 2", "read violation at m+0x1010"}, "wine-nothing.err", false},
    {"neither_faulted", {"", "no fault"}, "wine-nothing.err", false},
};

class FaultComparison : public ::testing::TestWithParam<FaultCase> {};
INSTANTIATE_TEST_SUITE_P(Files, FaultComparison, ::testing::ValuesIn(kFaultCases), [](const auto& info) {
  std::string name = info.param.what;
  std::erase(name, '\'');
  return name;
});

TEST_P(FaultComparison, DiffersUnlessKindPlaceAndBothNamedRoutinesAgree) {
  const FaultCase& f = GetParam();
  std::ostringstream details;
  std::string summary;
  const size_t differences = compare_faults({{"case", f.gaugehost, "gaugehost's line", fixture(f.wine)}}, details, summary);
  EXPECT_EQ(differences, f.same ? 0u : 1u) << details.str();
  EXPECT_EQ(summary, std::string("judge: faults: 1 cases, ") + (f.same ? "0" : "1") + " differences");
}

TEST(WineFaultOutcome, ReadsTheRoutineKindAndPlaceOfWinehostsLine) {
  FaultOutcome o = wine_fault_outcome(read_file(fixture("wine-read-violation-in-area-2.err")));
  EXPECT_EQ(o.routine, "handler of area 2");
  EXPECT_EQ(o.what, "read violation at m+0x1010");
  o = wine_fault_outcome(read_file(fixture("wine-host-writing-import-table.err")));
  EXPECT_EQ(o.routine, "");
  EXPECT_EQ(o.what, "write violation by the host writing ImportTable at m+0x6000");
  o = wine_fault_outcome(read_file(fixture("wine-stopped.err")));
  EXPECT_EQ(o.what, "stopped: winehost: handler of area 2: EBX not preserved (0xBEEF0B0B became 0x12345678)");
}

// ---- gaugehost's side of the host-write fault cases.

TEST(GaugehostFaultOutcome, AHostWriteIntoReadOnlyMemoryIsNamedByRecordAndPlace) {
  const std::string scenario = "install 0\ninitialize\nrefresh\nclick 15 60\n";
  const struct {
    const char* fixture;
    const char* routine;
    const char* record;
  } cases[] = {
      {"readonly_import_table", "", "ImportTable"},
      {"readonly_root", "gauge_install", "StaticImageElement"},
      {"readonly_window", "gauge_install", "StringElement"},
      {"readonly_source_variable", "gauge_install", "SourceVariable"},
      {"readonly_knob", "", "SourceVariable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string message;
    FaultOutcome o = fault_outcome(std::string(ZARN_FIXTURE_DIR) + "/fixture." + c.fixture + ".gau", scenario, message);
    EXPECT_EQ(o.routine, c.routine) << message;
    EXPECT_TRUE(o.what.starts_with(std::string("write violation by the host writing ") + c.record + " at m+0x"))
        << o.what << "\n" << message;
    EXPECT_NE(message.find("lies in read-only memory (.rdata)"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace judge
