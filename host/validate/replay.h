// A failure's replay: the failing scenario shrunk to the fewest lines that
// still fail the same way, written by the scenario writer, with the command
// that plays it; and the proof that it does, the command run once exactly
// as printed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "validate/context.h"
#include "validate/failure.h"
#include "validate/session.h"
#include "validate/verdict.h"

namespace gaugehost::validate {

// Plays a candidate at the checks' base (moved false) or at the moved one.
using PlayAt = std::function<Played(const std::string& scenario, bool moved)>;

// Cuts `lines`, which fail with `failure` (moved: at the moved base), down
// to the fewest that fail with the same failure, writes them as NAME's
// replay under the comment `header`, and puts the failure, the replay
// (with `settings` set) and the shrink's figures into `verdict`.
void shrink_into(Verdict& verdict, const Context& context, const std::string& name, const std::string& header,
                 const std::vector<std::string>& lines, bool moved, const Failure& failure, const PlayAt& play_at,
                 const Settings& settings = {});

// Runs the replay's command once, exactly as printed: a child process
// running its program with its words. Empty when it fails with `expected`;
// otherwise why not, in one line.
std::string replay_disproved(const Context& context, const Replay& replay, const Failure& expected);

}  // namespace gaugehost::validate
