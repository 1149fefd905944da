// The panel host's protocol as the scenario language's rule: which actions a
// host may take on a gauge at each point of its life. The host installs a
// gauge once, calls its other routines, refreshes it and passes it clicks
// while it is installed, and kills it; after a kill it may install it again.
// Host variables and the call settings (stack alignment, x87 control word)
// may change at any time, and expectations and snapshots act on nothing.
//
// A scenario that breaks the rule is refused at the line that breaks it, as a
// malformed line is: the scenario is wrong, not the module. The scenario
// reader holds every scenario to it, the session generator asks it what may
// come next, and gaugehost validate's shrinker checks every candidate with
// it before playing one, so "a scenario a host could play" is said here once.
#pragma once

#include <string>

#include "model/scenario_reader.h"

namespace gaugehost::model {

class ScenarioProtocol {
 public:
  // Why a step of `kind` may not come next (its verb as `verb` names it);
  // empty when it may.
  std::string refusal(StepKind kind, const std::string& verb) const {
    const bool needs_install = kind == StepKind::kill || kind == StepKind::initialize ||
                               kind == StepKind::update || kind == StepKind::draw || kind == StepKind::query ||
                               kind == StepKind::generate || kind == StepKind::refresh || kind == StepKind::click;
    if (kind == StepKind::install && installed_)
      return "\"install\" while the gauge is installed: the host installs a gauge once, until it kills it";
    if (needs_install && !installed_)
      return "\"" + verb + "\" while the gauge is not installed: the host calls the gauge routines, " +
             "refreshes and clicks only between install and kill";
    return "";
  }
  bool allows(StepKind kind) const { return refusal(kind, "").empty(); }
  // The gauge's life after a step of `kind`.
  void take(StepKind kind) {
    if (kind == StepKind::install) installed_ = true;
    if (kind == StepKind::kill) installed_ = false;
  }
  bool installed() const { return installed_; }

 private:
  bool installed_ = false;
};

}  // namespace gaugehost::model
