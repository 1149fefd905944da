// What a check hands back from its worker: a verdict with its one line, its
// figures and, for a failure, the failure itself and the replay that shows
// it. The worker writes it as JSON; the runner reads it back, and the report,
// the JSON report and the JUnit report are made from it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "validate/failure.h"

namespace gaugehost::validate {

// A replay: a scenario file and the exact command that plays it.
struct Replay {
  std::string scenario;           // the scenario, an absolute path
  std::vector<std::string> argv;  // gaugehost run MODULE SCENARIO [OPTION VALUE]...
  uint32_t base = 0;              // where the command loads the module
  // The words as a shell reads them: quoted where they hold more than plain characters.
  std::string command() const;
};

struct Verdict {
  // error: the validator itself went wrong (a replay that did not fail again
  // as printed); that is no verdict on the gauge, and the run fails.
  enum class Kind { pass, fail, skipped, error };
  Kind kind = Kind::pass;
  std::string why;  // FAIL, skipped, error: why, in one line; pass: what was done, in a few words
  nlohmann::ordered_json figures = nlohmann::ordered_json::object();
  std::optional<uint64_t> seed;       // the seed of the failing session
  std::optional<Failure> failure;     // what failed, when a replay shows it
  std::optional<Replay> replay;       // the command that fails again with it
  std::vector<std::string> details;   // more lines under a failure (how it shrank, the differing lines)

  nlohmann::ordered_json to_json() const;
  static Verdict from_json(const nlohmann::ordered_json& json);  // throws on a malformed record
};

const char* kind_word(Verdict::Kind kind);  // "pass", "FAIL", "skipped", "ERROR"

// A FAIL verdict with its one line.
Verdict failed(std::string why);
Verdict skipped(std::string why);

}  // namespace gaugehost::validate
