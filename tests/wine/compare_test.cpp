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

// COMPARATOR_DIR is a macro that must be defined for the compilation; it holds the folder of the
// sample outputs as a string literal.
std::string fixture(const std::string& name) { return std::string(COMPARATOR_DIR) + "/" + name; }

// One comparison's three results together, so that a test can check the count and show the report
// when the check fails.
struct Compared {
  size_t differences = 0;
  std::string summary, details;
};

// ---- wsprintfA: three cases of the corpus made from seed 1.

Compared wsprintf(const std::string& ours, const std::string& theirs) {
  Compared c;
  std::ostringstream details;
  // The seed and the count must fit the sample files: the report prints the seed, and lines from
  // index 3 on are treated as lying past the corpus.
  c.differences = compare_wsprintf(1, 3, fixture(ours), fixture(theirs), details, c.summary);
  c.details = details.str();
  return c;
}

TEST(CompareWsprintf, TheSameLinesForEveryCaseAreNoDifference) {
  Compared c = wsprintf("wsprintf-3-cases.txt", "wsprintf-3-cases.txt");
  EXPECT_EQ(c.differences, 0u) << c.details;
  // The summary is checked as a whole, since its wording is part of what the comparison returns.
  EXPECT_EQ(c.summary, "judge: wsprintfA: 3 cases, 0 differences");
}

// One pair of files that must not pass. Naming the same file twice is deliberate: it shows that
// equal output is still refused when it is faulted or out of order.
struct WsprintfDifference {
  const char* what;
  const char* gaugehost;
  const char* wine;
  // Only the text between the title and the seed; the test puts the rest of the report's first
  // line round it.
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
// `what` becomes the last part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, WsprintfParting, ::testing::ValuesIn(kWsprintfDifferences),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_P(WsprintfParting, IsADifference) {
  const WsprintfDifference& d = GetParam();
  Compared c = wsprintf(d.gaugehost, d.wine);
  // At least one, because a single fault in a file can put several cases out: lines in the wrong
  // order spoil each place they moved to. The summary below is therefore built from the count that
  // came back.
  EXPECT_GE(c.differences, 1u);
  // Checks the start of the report, which belongs to the first difference alone; the lines of both
  // sides follow it and are not compared here.
  EXPECT_TRUE(c.details.starts_with(std::string("judge: wsprintfA: ") + d.first_line + " (seed 1)\n")) << c.details;
  EXPECT_EQ(c.summary, "judge: wsprintfA: 3 cases, " + std::to_string(c.differences) + " differences");
}

// ---- msvcrt's printf family: the corpus's comparison is the wsprintfA
// corpus's, under its own name and with its own cases.

TEST(ComparePrintf, NamesItsCorpusAndShowsTheCaseThatDiffers) {
  // Shared by both comparisons below. The first finds no difference and writes nothing, so the
  // text still starts with the second one's report.
  std::ostringstream details;
  std::string summary;
  EXPECT_EQ(compare_printf(1, 3, fixture("printf-3-cases.txt"), fixture("printf-3-cases.txt"), details, summary), 0u)
      << details.str();
  EXPECT_EQ(summary, "judge: msvcrt printf: 3 cases, 0 differences");
  // The short file lacks the line of index 2, so exactly one case differs, and its number in the
  // report is 2.
  EXPECT_EQ(compare_printf(1, 3, fixture("printf-3-cases.txt"), fixture("printf-2-cases.txt"), details, summary), 1u);
  EXPECT_TRUE(details.str().starts_with("judge: msvcrt printf: case 2 differs (seed 1)\n  the case:  ")) << details.str();
  // The same seed and index must give the same case again, which is what lets a report describe
  // the input from two numbers.
  EXPECT_NE(details.str().find(gaugehost::generate::describe_printf_case(gaugehost::generate::printf_case(1, 2))),
            std::string::npos);
}

// ---- Sessions: two sessions of four actions each.

class CompareSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // A differing session is written as a scenario file, so the tests need a folder of their own
    // that can be written to.
    replay_.dir = scratch_.folder();
    // The two programs are only named in the replay commands of the report; compare_sessions does
    // not start them, so bare names will do.
    replay_.gaugehost = "gaugehost";
    replay_.winehost = "winehost.exe";
  }

  Compared sessions(const std::string& ours, const std::string& theirs) {
    Compared c;
    std::ostringstream details;
    // The empty string says that there is no stderr of winehost to quote, and `false` that the run
    // was at the preferred base, which the report repeats in brackets.
    std::vector<SessionRun> runs = {{fixture("sessions.txt"), fixture(ours), fixture(theirs), "", false}};
    // The module is not opened either: its path gives the name "Zarn.fixture" in the reports and
    // goes into the replay commands.
    c.differences = compare_sessions("dist/Zarn.fixture.gau", runs, replay_, details, c.summary);
    c.details = details.str();
    return c;
  }

  // Must outlive the comparisons, as replay_.dir names its folder.
  gaugehost::testing::Scratch scratch_;
  Replay replay_;
};

TEST_F(CompareSessions, CountsTheActionsBothSidesPlayed) {
  Compared c = sessions("transcripts-played.txt", "transcripts-played.txt");
  // Two sessions with four "> " lines each on both sides make 8.
  EXPECT_EQ(c.summary, "judge: Zarn.fixture: 2 sessions, 8 actions, 0 differences");
  // Both stopped in the same place: no difference, but only what was played counts.
  c = sessions("transcripts-session-2-stopped.txt", "transcripts-session-2-stopped.txt");
  // Session 1 adds its 4 actions and session 2 the 2 that were played before it stopped. The
  // scenario asks for 4, but that number does not enter the count.
  EXPECT_EQ(c.summary, "judge: Zarn.fixture: 2 sessions, 6 actions, 0 differences");
  c = sessions("transcripts-played.txt", "transcripts-session-2-stopped.txt");
  // For session 2 the smaller of 4 and 2 counts, so the total is 6 again. This time the
  // transcripts are unequal, which adds the difference.
  EXPECT_EQ(c.summary, "judge: Zarn.fixture: 2 sessions, 6 actions, 1 differences");
  EXPECT_TRUE(c.details.starts_with("judge: Zarn.fixture: session 2 (preferred base) differs at transcript line 4\n"))
      << c.details;
}

TEST_F(CompareSessions, ATranscriptOfASessionNobodyAskedForIsADifference) {
  Compared c = sessions("transcripts-played.txt", "transcripts-with-session-3.txt");
  EXPECT_EQ(c.differences, 1u);
  // The exact text shows that nothing else is reported: sessions 1 and 2 agree, and the surplus
  // transcript gets no replay, as there is no scenario to replay.
  EXPECT_EQ(c.details, "judge: Zarn.fixture: Wine has a transcript of session 3, which the file of sessions does not hold\n");
}

// ---- Faults: gaugehost's outcome against winehost's line.

struct FaultCase {
  // Becomes the test's name once the apostrophes are taken out, so the names must still be unique
  // without them.
  const char* what;
  // Given directly, as the judge would hand it over; only winehost's side goes through the parsing
  // of a line.
  FaultOutcome gaugehost;
  const char* wine;
  // Whether the pair counts as the same fault. It is not the same as equal texts: an unplaced x87
  // fault, a routine that only one host names and the different names for the detach all pass.
  bool same;
};

// Most rows vary one thing at a time, the kind, the place or the routine, so that a failing row
// points at the rule that broke. The two x87 rows show both halves of their rule: the kind alone
// is enough for the same element, but element 4 against another one still differs. The last row
// holds that a case in which nothing happened proves nothing.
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
    // At the unload Wine's loader runs the detach, and msvcrt the exit
    // functions: winehost names only its FreeLibrary and the process's end.
    {"detach_routine_named_by_winehost's_FreeLibrary",
     {"library entry routine (detach)", "illegal instruction at m+0x1200"},
     "wine-illegal-instruction-in-free-library.err", true},
    {"a_DLL's_detach_too", {"TLS callback 1 (libstdc++-6.dll, process detach)", "illegal instruction at m+0x1200"},
     "wine-illegal-instruction-in-free-library.err", true},
    {"module_deinit_is_not_FreeLibrary's", {"module_deinit", "illegal instruction at m+0x1200"},
     "wine-illegal-instruction-in-free-library.err", false},
    {"exit_function_at_the_process's_end", {"exit function 2 (process exit)", "execute violation at m+0x1500"},
     "wine-execute-violation-at-process-exit.err", true},
    {"exit_function_is_not_a_routine", {"handler of area 2", "execute violation at m+0x1500"},
     "wine-execute-violation-at-process-exit.err", false},
    {"neither_faulted", {"", "no fault"}, "wine-nothing.err", false},
};

class FaultComparison : public ::testing::TestWithParam<FaultCase> {};
INSTANTIATE_TEST_SUITE_P(Files, FaultComparison, ::testing::ValuesIn(kFaultCases), [](const auto& info) {
  std::string name = info.param.what;
  // GoogleTest takes only letters, digits and underscores in a parameter's name, and several of
  // the names above hold an apostrophe.
  std::erase(name, '\'');
  return name;
});

TEST_P(FaultComparison, DiffersUnlessKindPlaceAndBothNamedRoutinesAgree) {
  const FaultCase& f = GetParam();
  std::ostringstream details;
  std::string summary;
  // The third text stands for gaugehost's own message. It is printed for a differing case and
  // plays no part in the verdict, so its wording does not matter.
  const size_t differences = compare_faults({{"case", f.gaugehost, "gaugehost's line", fixture(f.wine)}}, details, summary);
  // One run is compared, so the count can only be 0 or 1, even where kind and routine are both
  // wrong.
  EXPECT_EQ(differences, f.same ? 0u : 1u) << details.str();
  EXPECT_EQ(summary, std::string("judge: faults: 1 cases, ") + (f.same ? "0" : "1") + " differences");
}

TEST(WineFaultOutcome, ReadsTheRoutineKindAndPlaceOfWinehostsLine) {
  // The parser takes the text of the file, not its path, so reading it is the test's task.
  FaultOutcome o = wine_fault_outcome(read_file(fixture("wine-read-violation-in-area-2.err")));
  EXPECT_EQ(o.routine, "handler of area 2");
  EXPECT_EQ(o.what, "read violation at m+0x1010");
  o = wine_fault_outcome(read_file(fixture("wine-host-writing-import-table.err")));
  // An empty routine together with a kind and a place shows that the line was understood as a
  // fault, only one outside any call into the module.
  EXPECT_EQ(o.routine, "");
  EXPECT_EQ(o.what, "write violation by the host writing ImportTable at m+0x6000");
  o = wine_fault_outcome(read_file(fixture("wine-stopped.err")));
  // A line that is not a module fault is kept whole behind "stopped: ", its "winehost: " prefix
  // included, so that the report can quote it.
  EXPECT_EQ(o.what, "stopped: winehost: handler of area 2: EBX not preserved (0xBEEF0B0B became 0x12345678)");
}

// ---- Call lists: gaugehost's list of the functions each routine called
// against Wine's trace, through what the trace shows of each export.

struct CallCase {
  const char* what;
  const char* gaugehost;
  // Names of files, like the other fields, not the numbers themselves: compare_calls reads the
  // status from the file.
  const char* gaugehost_status;
  const char* wine;
  const char* wine_status;
  const char* first_line;  // of the report: "" for none
};

// All the rows but the first must differ. The two that end in "DIFFERENT: " leave the reason open,
// because it then quotes the message of an exception, and that begins with the path of the sample
// file.
const CallCase kCallCases[] = {
    // The trace shows no EnterCriticalSection (its address is the same in
    // both exports runs): gaugehost's call of it is left out and counted.
    {"the_same_where_the_trace_shows_them", "calls-gaugehost.txt", "status-0.txt", "calls-wine.trace", "status-0.txt",
     "judge: calls ordinary.fixture: 7 routines, 5 calls the same; 1 calls of functions Wine's trace does not show: "
     "KERNEL32.dll!EnterCriticalSection"},
    {"wine_made_one_more_call", "calls-gaugehost.txt", "status-0.txt", "calls-wine-extra-call.trace", "status-0.txt",
     "judge: calls ordinary.fixture: DIFFERENT: gauge_install (routine 3): gaugehost kernel32.GetModuleHandleA; "
     "Wine kernel32.GetModuleHandleA, kernel32.GetModuleHandleA"},
    {"gaugehost_has_a_routine_fewer", "calls-gaugehost-routine-missing.txt", "status-0.txt", "calls-wine.trace",
     "status-0.txt", "judge: calls ordinary.fixture: DIFFERENT: gaugehost lists 6 routines, Wine's trace 7"},
    {"gaugehost_calls_what_wine_does_not_export", "calls-gaugehost-unexported.txt", "status-0.txt",
     "calls-wine.trace", "status-0.txt",
     "judge: calls ordinary.fixture: DIFFERENT: gauge_install (routine 3): gaugehost kernel32.GetModuleHandleA, "
     "KERNEL32.dll!GetTickCount (which Wine's DLL does not export); Wine kernel32.GetModuleHandleA"},
    {"gaugehost_failed", "calls-gaugehost.txt", "status-3.txt", "calls-wine.trace", "status-0.txt",
     "judge: calls ordinary.fixture: DIFFERENT: gaugehost ended with status 3, winehost under Wine with status 0"},
    {"winehost_failed", "calls-gaugehost.txt", "status-0.txt", "calls-wine.trace", "status-3.txt",
     "judge: calls ordinary.fixture: DIFFERENT: gaugehost ended with status 0, winehost under Wine with status 3"},
    {"wine's_trace_stops_before_the_process's_end", "calls-gaugehost.txt", "status-0.txt",
     "calls-wine-cut-short.trace", "status-0.txt", "judge: calls ordinary.fixture: DIFFERENT: "},
    {"the_module_called_outside_its_routines", "calls-gaugehost.txt", "status-0.txt",
     "calls-wine-call-outside-routines.trace", "status-0.txt", "judge: calls ordinary.fixture: DIFFERENT: "},
};

class CallComparison : public ::testing::TestWithParam<CallCase> {};
INSTANTIATE_TEST_SUITE_P(Files, CallComparison, ::testing::ValuesIn(kCallCases), [](const auto& info) {
  std::string name = info.param.what;
  // As for the fault cases, the apostrophes have to go before the text can serve as a test's name.
  std::erase(name, '\'');
  return name;
});

TEST_P(CallComparison, DiffersUnlessEveryRoutineMadeTheSameShownCalls) {
  const CallCase& c = GetParam();
  // The same two listings serve all the rows, so a row can differ only through its call lists and
  // its status files.
  const TracedExports exports(fixture("exports.txt"), fixture("exports-traced.txt"));
  std::ostringstream details;
  std::string summary;
  // The expected result hangs on this one name: renaming the row without changing the text here
  // would make it expect a difference.
  const bool same = std::string(c.what) == "the_same_where_the_trace_shows_them";
  const size_t differences =
      compare_calls({{"ordinary.fixture", fixture(c.gaugehost), fixture(c.gaugehost_status), fixture(c.wine),
                      fixture(c.wine_status)}},
                    exports, details, summary);
  // One at most, since compare_calls leaves a run at its first difference.
  EXPECT_EQ(differences, same ? 0u : 1u) << details.str();
  EXPECT_TRUE(details.str().starts_with(c.first_line)) << details.str();
  // Only what both sides listed is counted: a run that failed, or a trace
  // that cannot be read, counts no fixture.
  const std::string wine = c.wine;
  // Worked out from the names of the files: a trace that cannot be read must have "cut" or
  // "outside" in its name, and a new sample of that kind has to follow suit. Rows that were read
  // but disagree still count as one fixture.
  const bool listed = std::string(c.gaugehost_status) == "status-0.txt" && std::string(c.wine_status) == "status-0.txt" &&
                      wine.find("cut") == std::string::npos && wine.find("outside") == std::string::npos;
  EXPECT_TRUE(summary.starts_with(std::string("judge: call lists: ") + (listed ? "1" : "0") + " fixtures, "))
      << summary;
  EXPECT_TRUE(summary.ends_with(same ? ", 0 differences" : ", 1 differences")) << summary;
  if (same) {
    // The call of EnterCriticalSection is not among the five: it was left out as unshown and
    // appears only in the details.
    EXPECT_EQ(summary, "judge: call lists: 1 fixtures, 5 calls, 0 differences");
  }
}

TEST(TracedExports, ShowsWhatMovedUnderTheTraceByTheNameItsForwardersLeadTo) {
  const TracedExports exports(fixture("exports.txt"), fixture("exports-traced.txt"));
  // Asked for in lower case here and in upper case further down; the lookup must accept both
  // spellings of the DLL.
  const TracedExports::Export* forwarded = exports.find("kernel32.dll!InitializeCriticalSection");
  // ASSERT and not EXPECT, as the lines after it read through the pointer.
  ASSERT_NE(forwarded, nullptr);
  EXPECT_EQ(forwarded->traced_name, "ntdll.RtlInitializeCriticalSection");
  EXPECT_TRUE(forwarded->shown);
  const TracedExports::Export* excluded = exports.find("KERNEL32.dll!EnterCriticalSection");
  ASSERT_NE(excluded, nullptr);
  // An export that the trace does not show is still found. Only a name that the DLL lacks gives
  // null, and compare_calls treats the two differently: the first is left out, the second is a
  // difference.
  EXPECT_FALSE(excluded->shown);
  EXPECT_EQ(exports.find("KERNEL32.dll!GetTickCount"), nullptr);
  // Runs that do not hold the same DLLs at the same places cannot be compared.
  EXPECT_THROW(TracedExports(fixture("exports.txt"), fixture("exports-traced-without-msvcrt.txt")), std::runtime_error);
  // A call trace is not an export listing, and a line that fits neither pattern throws rather than
  // being skipped.
  EXPECT_THROW(TracedExports(fixture("exports.txt"), fixture("calls-wine.trace")), std::runtime_error);
}

// ---- gaugehost's side of the host-write fault cases.

TEST(GaugehostFaultOutcome, AHostWriteIntoReadOnlyMemoryIsNamedByRecordAndPlace) {
  // One scenario serves all the fixtures; what changes from row to row is the module that is
  // loaded.
  const std::string scenario = "install 0\ninitialize\nrefresh\nclick 15 60\n";
  const struct {
    const char* fixture;
    // Empty where no routine is expected to be named, the write then lying outside any call into
    // the module.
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
    // Puts the fixture's name into each failure message, since the rows share the same checks.
    SCOPED_TRACE(c.fixture);
    // Starts empty and is filled by fault_outcome with the host's full message, which the last
    // check searches.
    std::string message;
    FaultOutcome o =
        fault_outcome(std::string(ZARN_FIXTURE_DIR) + "/fixture." + c.fixture + ".gau", scenario, false, message);
    EXPECT_EQ(o.routine, c.routine) << message;
    // Only the start of the place is fixed: the record must lie in the module, but its offset may
    // change when a fixture is built anew.
    EXPECT_TRUE(o.what.starts_with(std::string("write violation by the host writing ") + c.record + " at m+0x"))
        << o.what << "\n" << message;
    EXPECT_NE(message.find("lies in read-only memory (.rdata)"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace judge
