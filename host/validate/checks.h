// The checks of gaugehost validate and what they hand back: a verdict with
// its one line, its figures and, for a failure, a replay.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gauge/gauge.h"
#include "gauge/load_options.h"
#include "generate/random_session.h"
#include "validate/validate.h"

namespace gaugehost::validate {

struct Verdict {
  enum class Kind { pass, fail, skipped };
  Kind kind = Kind::pass;
  std::string why;  // FAIL and skipped: why, in one line; pass: what was done, in a few words
  nlohmann::ordered_json figures = nlohmann::ordered_json::object();
  std::optional<uint64_t> seed;  // the seed of the failing session
  std::string replay_file;       // the shrunk scenario, an absolute path
  std::string replay;            // the command that replays it: "gaugehost run FILE SCENARIO [options]"
  std::vector<std::string> details;  // more lines under a failure (how it shrank, the differing lines)

  nlohmann::ordered_json to_json() const;
  static Verdict from_json(const nlohmann::ordered_json& json);  // throws on a malformed record
};

// What every check gets.
struct Context {
  std::string file;        // the module as given
  std::string module_path; // the module as an absolute path, for replay commands
  LoadOptions load;
  const Options* options = nullptr;
  std::string replay_dir;  // an absolute path; made when a replay is written
};

// Actions in one random session, here and in the judge.
constexpr size_t kActions = 50;
// A FAIL verdict with its one line.
Verdict failed(std::string why);

// The base moved sessions load the module at: away from the preferred base
// and from the one asked for.
uint32_t moved_base(const Context& context);
// Sessions of the random-sessions check at a level; level 10 is the judge's 2,000.
size_t sessions_at(int level);
// The fraction of the instruction budget one call may take at a level.
double budget_fraction_at(int level);
// What the session generator must know of the gauge: its size, its areas and
// its declared variables, read in a child that installs it, so the loaded
// gauge stays as loaded. Throws std::runtime_error when the child fails.
generate::PanelFacts panel_facts(Gauge& gauge);

Verdict check_structure(const Context& context);
Verdict check_lifecycle(const Context& context);
Verdict check_random_sessions(const Context& context);
Verdict check_determinism(const Context& context);
Verdict check_clicks(const Context& context);

}  // namespace gaugehost::validate
