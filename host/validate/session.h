// Playing a scenario on a loaded gauge, each play in a child process forked
// from the loaded module, and cutting a failing scenario down to the fewest
// lines and simplest values that still fail the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gauge/gauge.h"

namespace gaugehost::validate {

struct Played {
  bool ok = false;          // every line held, nothing faulted
  std::string problem;      // the first problem, as `gaugehost run` prints it: "LINE: message"
  std::string signature;    // the problem less its line number and addresses: "the same failure"
  std::string transcript;   // when asked for
  uint64_t largest_call = 0;  // instructions of the longest call into the module
};

// Plays `scenario` on `gauge` in a child process; the gauge in this process
// is left as it was.
Played play(Gauge& gauge, const std::string& scenario, bool transcript = false);

// A problem line without what differs between two plays of the same
// failure: the scenario's line number and every hexadecimal number (the
// addresses, which move with the base).
std::string signature(const std::string& problem);

// The lines of a scenario that act or set (comments and blank lines left out).
std::vector<std::string> scenario_lines(const std::string& scenario);

struct Shrunk {
  std::vector<std::string> lines;
  bool moved = false;  // it still needs the module away from its preferred base
  size_t tries = 0;    // plays it took
};

// Cuts `lines` down while `fails(scenario, moved)` holds: drops halves, then
// smaller chunks, then single lines, then simplifies values (a variable's
// value to 0 or to fewer non-zero digits, a routine's argument away), and
// last tries the preferred base. Settings lines (x87 control word, stack
// alignment) are lines like any other: they stay only when the failure needs
// them. At most `max_tries` plays.
Shrunk shrink(std::vector<std::string> lines, bool moved,
              const std::function<bool(const std::string& scenario, bool moved)>& fails, size_t max_tries = 4000);

std::string joined_lines(const std::vector<std::string>& lines);

}  // namespace gaugehost::validate
