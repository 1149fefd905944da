// The checks of gaugehost validate, each a file of its own under checks/
// (the registry, registry.cpp, lists them), and what they share: how the
// level scales their work, and what the session generator must know of the
// gauge.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "generate/random_session.h"
#include "validate/context.h"
#include "validate/verdict.h"

namespace gaugehost::validate {

// Actions in one random session, here and in the judge.
constexpr size_t kActions = 50;
// Sessions of the random-sessions check at a level; level 10 is the judge's 2,000.
size_t sessions_at(int level);
// Install/kill cycles of the resources check at a level.
size_t resource_cycles_at(int level);
// The fraction of the instruction budget one call may take at a level.
double budget_fraction_at(int level);
// That fraction of this validation's budget, in instructions.
uint64_t call_limit(const Context& context);

// What the session generator must know of the gauge, read in a child that
// installs it, so the loaded gauge stays as loaded. Throws
// std::runtime_error when the child fails.
generate::PanelFacts panel_facts(Gauge& gauge);

// The points the clicks check clicks, in order: each corner of each child
// area, a point just inside two of them and the centre, each once it lies on
// the panel and in the area (the boxes' edges summed in 64 bits).
std::vector<std::pair<int, int>> click_points(const generate::PanelFacts& facts);

Verdict check_structure(const Context& context);
Verdict check_lifecycle(const Context& context);
Verdict check_random_sessions(const Context& context);
Verdict check_determinism(const Context& context);
Verdict check_clicks(const Context& context);
Verdict check_heap(const Context& context);
Verdict check_resources(const Context& context);
// A fault while the module loads on the verifying heap, as the heap or the
// resources check (`check`) reports it: a FAIL whose replay is a scenario of
// no lines, the load and the unload alone, run with --verify-heap.
Verdict verifying_load_failed(const Context& context, const std::string& check, const GuestFault& fault);
// Runs in the command's own process (the virtual machine needs more memory
// than a check's worker may have); gaugehost's side plays in a worker.
Verdict check_judge(const Context& context);

}  // namespace gaugehost::validate
