// The scenario reader both hosts share: it turns a scenario's text into typed
// steps, each with its line number, so gaugehost and winehost read the same
// language the same way and only play the steps differently. (The language
// itself is listed in play/scenario.h.)
//
// The reader checks everything a line says on its own: the verb, the number
// of arguments, numbers and their ranges; and that the line is one the host
// could play where it stands (scenario_protocol.h). What needs the gauge (a variable's
// token and the kind of value it takes, an event's id, a window or element
// number, whether a click lies on the panel) the host checks as it plays.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace gaugehost::model {

enum class StepKind {
  install, kill, initialize, update, draw, query, generate,  // one gauge routine
  set, refresh, click, stack_alignment, x87_control_word,    // the other actions
  snapshot, expect,                                          // no action: no transcript step
};

enum class ExpectKind { texts, text, frames, frame, event, no_event, area, variable, flags, calls };

struct ScenarioStep {
  int line = 0;                     // 1-based line number in the scenario
  std::string text;                 // the line as written
  std::vector<std::string> words;   // its words; words[0] is the verb
  StepKind kind = StepKind::kill;
  ExpectKind expect = ExpectKind::texts;  // what an `expect` line checks
  // install / generate: the argument (0 when none); stack-alignment: K;
  // x87-control-word: the word; expect event: the value; expect flags: the flags.
  uint32_t value = 0;
  int x = 0, y = 0;                 // click
  int number = 0;                   // expect text / frame / flags: N; snapshot: the scale
  // Whether the step acts on the gauge (and so gets a transcript step).
  bool acts() const { return kind != StepKind::snapshot && kind != StepKind::expect; }
};

// The first malformed line: "NAME:LINE: problem" when a host reports it.
struct ScenarioRefusal {
  int line = 0;
  std::string text;        // the line as written
  std::string problem;
  bool has_words = false;  // the line split into words (only an unterminated quote stops that)
};

struct Scenario {
  // Every step up to the first malformed line, blank lines and comments left out.
  std::vector<ScenarioStep> steps;
  // The first malformed line, if any. A host plays the steps before it and
  // then reports it, so a run stops at the same line whichever comes first.
  std::optional<ScenarioRefusal> refusal;
};

Scenario read_scenario(std::istream& text);

}  // namespace gaugehost::model
