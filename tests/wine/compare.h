// The judge's comparisons of what gaugehost and winehost printed. Each
// returns the number of differences, writes a report of the first one to
// `details` (seed or case, the first differing line of each side, the
// command that replays it) and returns its summary line in `summary`.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace judge {

// The whole file; throws "PATH: cannot read" when it cannot be opened, so a
// missing side of a comparison is an error, never an empty pass.
std::string read_file(const std::string& path);

// One run of sessions: the same file of sessions played by both hosts.
struct SessionRun {
  std::string sessions;    // the scenario file of all its sessions
  std::string gaugehost;   // gaugehost's transcripts
  std::string wine;        // winehost's transcripts, and what it said on stderr
  std::string wine_errors;
  bool relocated = false;  // gaugehost at kMovedBase, winehost with --relocate
};

inline constexpr uint32_t kMovedBase = 0x30000000;

// How a differing session is replayed alone: it is written as a scenario
// into `dir`, and the commands name these programs.
struct Replay {
  std::string dir, gaugehost, winehost;
};

// Compares the runs of one module.
size_t compare_sessions(const std::string& module, const std::vector<SessionRun>& runs, const Replay& replay,
                        std::ostream& details, std::string& summary);

// Compares the wsprintfA results of the first `count` cases of the corpus
// made from `seed` (the judge runs generate::kWsprintfCorpusSize). Each side
// must hold exactly one line per case, "case N: ..." in order; a missing, an
// extra or a differing line is a difference, and so is a case that faulted
// on either side, as the corpus holds no case that should.
size_t compare_wsprintf(uint64_t seed, size_t count, const std::string& gaugehost, const std::string& wine,
                        std::ostream& details, std::string& summary);

// The same for the msvcrt printf corpus (generate::kPrintfCorpusSize cases).
size_t compare_printf(uint64_t seed, size_t count, const std::string& gaugehost, const std::string& wine,
                      std::ostream& details, std::string& summary);

// How a fault case ended on one side, as the judge compares it.
struct FaultOutcome {
  // The routine that was running, as the host names it ("handler of area
  // 2"); "" when the host names none (a fault outside any call).
  std::string routine;
  // "KIND at PLACE" (a processor fault in module code, PLACE the instruction
  // as m+0xOFFSET or an address outside the module), "write violation by the
  // host writing RECORD at PLACE" (a host write into a record in read-only
  // memory, PLACE the record), "no fault" or "stopped: LINE".
  std::string what;
};

// One fault case: what gaugehost said, and what winehost wrote to stderr.
struct FaultRun {
  std::string name;
  FaultOutcome gaugehost;
  std::string gaugehost_message;
  std::string wine_errors;
};
// The same fault on both sides: the same kind at the same place, and the
// same routine wherever both name one.
size_t compare_faults(const std::vector<FaultRun>& runs, std::ostream& details, std::string& summary);

// What Wine's call trace (WINEDEBUG=+relay) shows of each DLL's exports:
// `winehost exports` run without the trace and with it. An export is shown
// when its address differs between the two (with the trace on the loader
// hands out the function's trace entry instead), and shown under the name
// of the function its forwarders lead to.
class TracedExports {
 public:
  // Throws std::runtime_error for lines it cannot read or runs that do not
  // cover the same DLLs at the same places.
  TracedExports(const std::string& plain, const std::string& traced);
  struct Export {
    std::string traced_name;  // "ntdll.RtlInitializeCriticalSection", the DLL in lower case
    bool shown = false;
  };
  // By gaugehost's name, "KERNEL32.dll!InitializeCriticalSection" (the DLL
  // in any case); null when the DLL has no such export.
  const Export* find(const std::string& function) const;

 private:
  std::map<std::string, Export> exports_;
};

// One fixture's call lists: what `gaugehost run --calls` printed and its
// exit status, and Wine's trace of `winehost run --mark-calls` and its
// exit status (files).
struct CallRun {
  std::string name;
  std::string gaugehost, gaugehost_status;
  std::string wine_trace, wine_status;
};

// The functions the module's own code called in each routine (the load,
// each call into the module, the unload, the process's end), gaugehost's
// against Wine's trace: the same routines in the same order, and in each
// the same calls wherever the trace shows them (gaugehost's calls of
// functions the trace does not show are left out, and counted apart). A
// run that failed on either side is a difference. Counts the calls compared.
size_t compare_calls(const std::vector<CallRun>& runs, const TracedExports& exports, std::ostream& details,
                     std::string& summary);

// The outcome of winehost's line "winehost: ROUTINE: module fault: KIND at
// PLACE (exception 0x...)" (ROUTINE "outside module code" names none), or
// "stopped: LINE" for any other line.
FaultOutcome wine_fault_outcome(const std::string& errors);

// A routine's name as both hosts give it: gaugehost adds what an element is
// and where it stands ("source callback of element 3 (IconElement at
// 15,60)"), winehost only its number; gaugehost names each routine of the
// unload's detach, winehost only its "FreeLibrary", and each exit function,
// winehost only the "process exit".
std::string plain_routine(const std::string& routine);

}  // namespace judge
