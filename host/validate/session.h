// Playing a scenario on a loaded gauge, each play in a child process forked
// from the loaded module, and cutting a failing scenario down to the fewest
// lines and simplest values that still fail the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gauge/gauge.h"
#include "play/scenario.h"
#include "validate/failure.h"

namespace gaugehost::validate {

struct Played {
  bool ok = false;                 // every line held, nothing faulted, the module unloaded
  std::optional<Failure> failure;  // what failed, when something did
  // The line it stopped at (0: none, the unload or the process), and why, in
  // `gaugehost run`'s words after "NAME:LINE: ".
  int line = 0;
  std::string problem;
  std::string transcript;          // when asked for
  uint64_t largest_call = 0;         // instructions of the longest call into the module in this play's lines
  uint64_t unload_largest_call = 0;  // and in its unload
  std::vector<std::string> notes;    // what after_step noted, in order
};

// What a play notes after a line that held: "" for nothing.
using AfterStep = std::function<std::string(Gauge&, const model::ScenarioStep&)>;

// Plays `scenario` on `gauge` in a child process, the gauge in this process
// left as it was: the lines, then the host closing (Gauge::unload), as
// `gaugehost run` does (without the unload when `unload` is false); a
// transcript then ends with the unload's step. The play counts its own
// calls only, not the load's, and the unload's apart. `after_step`, when
// given, runs in the child after each line that held
// (ScenarioOptions::after_step); what it answers goes into Played::notes.
Played play(Gauge& gauge, const std::string& scenario, bool transcript = false, const AfterStep& after_step = nullptr,
            bool unload = true);

// The lines of a scenario that act or set (comments and blank lines left out).
std::vector<std::string> scenario_lines(const std::string& scenario);
std::string joined_lines(const std::vector<std::string>& lines);

// Whether the host's protocol allows the scenario, every line of it.
bool playable(const std::vector<std::string>& lines);

struct Shrunk {
  std::vector<std::string> lines;
  bool moved = false;  // it still needs the module away from its preferred base
  size_t plays = 0;    // candidates played
  size_t refused = 0;  // candidates the protocol refused, never played
};

// Cuts `lines` down while `fails(scenario, moved)` holds: drops halves, then
// smaller chunks, then single lines, then simplifies values (a variable's
// value to 0 or to fewer non-zero digits, a routine's argument away), and
// last tries the preferred base. Settings lines (x87 control word, stack
// alignment) are lines like any other: they stay only when the failure needs
// them. A candidate the host's protocol does not allow is never played. At
// most `max_plays` plays.
Shrunk shrink(std::vector<std::string> lines, bool moved,
              const std::function<bool(const std::string& scenario, bool moved)>& fails, size_t max_plays = 4000);

}  // namespace gaugehost::validate
