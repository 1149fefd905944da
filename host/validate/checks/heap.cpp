// heap: the random sessions again, on the verifying heap (windows/heap.h):
// every block on pages of its own against a page that is never mapped, freed
// blocks unmapped. An overrun or a use after free faults at the instruction
// and names the block, where it was allocated and where it was freed; a
// double free or a free of no block, a routine returning with a lock held and
// what the unload leaves stop the session too. The random-sessions check's
// sessions, all at the module's own base (that check moves it); the replays
// run with --verify-heap.
#include <algorithm>
#include <cstdio>

#include "gauge/names.h"
#include "image/printable.h"
#include "validate/checks.h"
#include "validate/figures.h"
#include "validate/lanes.h"
#include "validate/replay.h"
#include "windows/process.h"

namespace gaugehost::validate {

Verdict verifying_load_failed(const Context& context, const std::string& check, const GuestFault& fault) {
  Verdict v = failed("the load on the verifying heap: module fault: " + printable(fault.what()));
  const std::string path = write_replay(context, check,
                                        {"gaugehost validate: " + check + ", the load on the verifying heap",
                                         "no lines: the load and the unload"},
                                        {});
  v.failure = Failure::of_fault(fault, context.base, context.image_size);
  v.replay = replay_of(context, path, context.base, kVerifyHeap);
  return v;
}

Verdict check_heap(const Context& context) {
  std::unique_ptr<Gauge> gauge;
  try {
    gauge = open_verifying(context, context.base);
  } catch (const GuestFault& e) {
    return verifying_load_failed(context, "heap", e);
  }
  const windows::Process::Resources at_load = gauge->process().resources();
  const generate::PanelFacts facts = panel_facts(*gauge);
  const size_t count = sessions_at(context.options->level);
  auto session_of = [&](size_t i) { return generate::random_session(facts, context.options->seed + i, kActions); };
  const LanesOutcome lanes = play_in_lanes(count, [&](size_t i, uint64_t& most) {
    const Played p = play(*gauge, session_of(i));
    most = std::max(most, p.largest_call);
    return p.ok;
  });
  Verdict v;
  v.figures["sessions"] = count;
  v.figures["actions_per_session"] = kActions;
  v.figures["lanes"] = lanes.lanes;
  v.figures["seconds"] = rounded(lanes.seconds);
  v.figures["blocks_at_load"] = at_load.blocks;
  v.figures["bytes_at_load"] = at_load.bytes;
  if (!lanes.error.empty()) return failed(lanes.error);
  if (!lanes.failed) {
    v.figures["sessions_per_second"] = rounded(double(count) / lanes.seconds, 1);
    char why[200];
    std::snprintf(why, sizeof why,
                  "%zu sessions of %zu actions on the verifying heap at %s, %.0f sessions/s; %zu heap %s "
                  "(%llu bytes) after the load",
                  count, kActions, hex(context.base).c_str(), double(count) / lanes.seconds, at_load.blocks,
                  at_load.blocks == 1 ? "block" : "blocks", static_cast<unsigned long long>(at_load.bytes));
    v.why = why;
    return v;
  }
  const size_t i = *lanes.failed;
  const uint64_t seed = context.options->seed + i;
  const std::string session = session_of(i);
  const Played p = play(*gauge, session);
  if (p.ok) return failed("session " + std::to_string(seed) + " failed once and passed when played again");
  v.kind = Verdict::Kind::fail;
  v.seed = seed;
  v.why = p.problem + " (session " + std::to_string(seed) + ")";
  shrink_into(v, context, "heap", "gaugehost validate: heap, found in session " + std::to_string(seed),
              scenario_lines(session), false, *p.failure,
              [&](const std::string& scenario, bool) { return play(*gauge, scenario); }, kVerifyHeap);
  v.details.insert(v.details.begin(), "session " + std::to_string(i + 1) + " of " + std::to_string(count) +
                                          " from --seed " + std::to_string(context.options->seed));
  return v;
}

}  // namespace gaugehost::validate
