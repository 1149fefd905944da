/*
 * Builds the table of checks on the first call and hands out that same list by reference from then
 * on. Each row ties a name and its description to a time limit worked out from the level and to
 * the function that does the work.
 */
#include "validate/registry.h"

#include <algorithm>

#include "validate/checks.h"

namespace gaugehost::validate {

namespace {

using std::chrono::seconds;

// Keeps the limits in step with the work, which is clamped to the same range: at level 50
// random-sessions gets 180 + 60 * 10 = 780 s.
int clamped(int level) { return std::clamp(level, 1, 10); }

}  // namespace

const std::vector<Check>& checks() {
  // The lambdas must capture nothing, since time_limit is a plain function pointer.
  static const std::vector<Check> list = {
      {"structure", "reads the records, installs and refreshes once", [](int) { return seconds(120); },
       check_structure},
      {"lifecycle", "the load, then install, initialize, refresh, kill, 20 x level times, then the unload",
       [](int level) { return seconds(120 + 20 * clamped(level)); }, check_lifecycle},
      {"random-sessions", "200 x level seeded sessions at two bases",
       [](int level) { return seconds(180 + 60 * clamped(level)); }, check_random_sessions},
      {"determinism", "4 x level sessions, each twice at the base and once moved",
       [](int level) { return seconds(120 + 20 * clamped(level)); }, check_determinism},
      {"clicks", "on every corner of every child area, just inside them and at the centre",
       [](int) { return seconds(120); }, check_clicks},
      {"heap", "the 200 x level random sessions on a verifying heap",
       [](int level) { return seconds(180 + 60 * clamped(level)); }, check_heap},
      {"resources", "10 x level install/kill cycles on a verifying heap, counting what the gauge holds",
       [](int level) { return seconds(120 + 20 * clamped(level)); }, check_resources},
      {"judge", "the random sessions under Wine in the judge's virtual machine, compared with gaugehost's",
       [](int) { return seconds(3600); }, check_judge, true},
  };
  return list;
}

}  // namespace gaugehost::validate
