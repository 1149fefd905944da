// gaugehost validate: named checks of one gauge module, each run in a worker
// process of its own within a time limit, with a verdict per check (pass,
// FAIL and one line why, or skipped and why), a summary, and for every
// failure the smallest scenario that still shows it, written to a file with
// the command that replays it, which is run once as printed before it is.
//
//   structure        the records, the resources, the imports by DLL, the Windows the header
//                    asks for, the declarations
//   lifecycle        the load alone; install / initialize / refresh / kill over and over, then the unload
//   random-sessions  seeded sessions from the generator, at two bases, every x87 control
//                    word and stack alignment; every crossing check, the instruction budget
//   determinism      a session twice gives the same transcript, and moved the same again
//   clicks           on and just inside the edges of every area: the handler returns, the
//                    events it sends are declared
//   heap             the random sessions on a verifying heap: overruns and uses after free
//                    fault at the instruction, double and foreign frees are named
//   resources        install/kill cycles on a verifying heap: what the gauge holds after each
//                    kill and after the unload, locks held across a return
//   judge            (--judge) the random sessions under Wine too, compared with gaugehost's
//
// Levels 1 to 10 scale the work; level 10 plays as many sessions as the
// Win32 judge does. The checks themselves are in checks/, listed in the
// registry (registry.cpp).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "gauge/load_options.h"

namespace gaugehost::validate {

inline constexpr int kDefaultLevel = 3;

struct Options {
  int level = kDefaultLevel;
  uint64_t seed = 1;
  std::vector<std::string> only;  // check names; empty: every check
  std::string json;               // write the report as JSON here too
  std::string junit;              // write the report as JUnit XML here too
  std::string replay_dir;         // where shrunk scenarios go; empty: a new folder under the temporary one
  // The load options given to gaugehost (declarations, budgets, settings,
  // --dlls-beside-gauge; not --base, which goes by the failure), each an
  // option and its value (empty for a flag), for every replay command to set.
  std::vector<std::pair<std::string, std::string>> load_settings;
  std::string gaugehost;          // this program, as replay commands name it
  // The Win32 judge: play the same sessions under Wine too.
  bool judge = false;
  std::string winehost;           // winehost.exe; empty: the kit's, beside gaugehost (validate/judge_files.h)
  // Test aid: every check's time limit, in seconds, in place of its level's (0: the level's).
  int check_seconds = 0;
};

// The names of the checks --only takes, in the order they run.
std::vector<std::string> check_names();

// Runs the checks and prints the report; returns 0 when the gauge passes
// (nothing failed, the validator made no error of its own, and something
// was checked), 1 when it does not, 2 for a usage problem (a level or check
// name that does not exist).
int command_validate(const std::string& file, const LoadOptions& load, const Options& options, std::ostream& out,
                     std::ostream& err);

}  // namespace gaugehost::validate
