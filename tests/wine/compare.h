// The judge's comparisons of what gaugehost and winehost printed. Each
// returns the number of differences, writes a report of the first one to
// `details` (seed or case, the first differing line of each side, the
// command that replays it) and returns its summary line in `summary`.
#pragma once

#include <cstdint>
#include <iosfwd>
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

// Compares the wsprintfA results of the corpus made from `seed`.
size_t compare_wsprintf(uint64_t seed, const std::string& gaugehost, const std::string& wine, std::ostream& details,
                        std::string& summary);

// One fault case: what gaugehost said, and what winehost wrote to stderr.
struct FaultRun {
  std::string name;
  std::string gaugehost_outcome, gaugehost_message;
  std::string wine_errors;
};
size_t compare_faults(const std::vector<FaultRun>& runs, std::ostream& details, std::string& summary);

// "KIND at PLACE" from winehost's line "winehost: ROUTINE: module fault:
// KIND at PLACE (exception 0x...)", or "stopped: LINE" for any other line.
std::string wine_fault_outcome(const std::string& errors);

}  // namespace judge
