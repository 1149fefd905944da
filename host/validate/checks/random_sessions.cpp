// random-sessions: seeded sessions from the judge's generator at two bases,
// every x87 control word and stack alignment, each played from the loaded
// module in a child of its own, with every crossing check and the level's
// share of the instruction budget per call.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "gauge/names.h"
#include "image/printable.h"
#include "validate/checks.h"
#include "validate/figures.h"
#include "validate/lanes.h"
#include "validate/replay.h"

namespace gaugehost::validate {

namespace {

// Processor time used, by this process or its children that ended.
double cpu_ms(int who) {
  rusage use{};
  getrusage(who, &use);
  return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
         double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
}

}  // namespace

Verdict check_random_sessions(const Context& context) {
  if (!context.moved) return failed("no base to move the module to: its image leaves no room beside the host's areas");
  const int level = context.options->level;
  auto start = clock::now();
  std::unique_ptr<Gauge> preferred = open_at(context, context.base);
  const double load_ms = ms_since(start);
  start = clock::now();
  std::unique_ptr<Gauge> moved = open_at(context, *context.moved);
  const double moved_load_ms = ms_since(start);
  const generate::PanelFacts facts = panel_facts(*preferred);

  // What starting a session costs, in processor time: a child forked from
  // the loaded module (playing nothing), against loading the module again.
  constexpr int kForks = 20, kLoads = 3;
  double cpu = cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN);
  start = clock::now();
  for (int i = 0; i < kForks; ++i) play(*preferred, "");
  const double fork_ms = ms_since(start) / kForks;
  const double fork_cpu_ms = (cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN) - cpu) / kForks;
  cpu = cpu_ms(RUSAGE_SELF);
  for (int i = 0; i < kLoads; ++i) open_at(context, context.base);
  const double load_cpu_ms = (cpu_ms(RUSAGE_SELF) - cpu) / kLoads;

  const size_t count = sessions_at(level);
  const uint64_t budget = context.load.instruction_budget;
  const double fraction = budget_fraction_at(level);
  const uint64_t limit = call_limit(context);
  Verdict v;
  v.figures["sessions"] = count;
  v.figures["actions_per_session"] = kActions;
  v.figures["bases"] = {hex(context.base), hex(*context.moved)};
  v.figures["load_ms"] = rounded(load_ms);
  v.figures["load_moved_ms"] = rounded(moved_load_ms);
  v.figures["session_start_by_fork_ms"] = rounded(fork_ms, 3);
  v.figures["session_start_by_fork_cpu_ms"] = rounded(fork_cpu_ms, 3);
  v.figures["session_start_by_load_cpu_ms"] = rounded(load_cpu_ms, 3);
  auto session_of = [&](size_t i) { return generate::random_session(facts, context.options->seed + i, kActions); };
  auto gauge_of = [&](size_t i) -> Gauge& { return i % 2 == 1 ? *moved : *preferred; };

  // With an even number of lanes a lane plays at one base only: the other
  // copy of the module goes, and every fork copies less.
  const LanesOutcome lanes = play_in_lanes(
      count,
      [&](size_t i, uint64_t& most) {
        Played p = play(gauge_of(i), session_of(i));
        most = std::max(most, p.largest_call);
        return p.ok && p.largest_call <= limit;
      },
      [&](size_t lane, size_t lanes) {
        if (lanes % 2 == 0) (lane % 2 == 0 ? moved : preferred).reset();
      });
  v.figures["lanes"] = lanes.lanes;
  if (!lanes.error.empty()) return failed(lanes.error);
  const uint64_t largest = lanes.largest;
  const double seconds = lanes.seconds;
  v.figures["seconds"] = rounded(seconds);
  if (!lanes.failed) {
    v.figures["sessions_per_second"] = rounded(double(count) / seconds, 1);
    v.figures["largest_call_instructions"] = largest;
    v.figures["largest_call_fraction_of_budget"] = double(largest) / double(budget);
    v.figures["fraction_allowed"] = fraction;
    char why[240];
    std::snprintf(why, sizeof why,
                  "%zu sessions of %zu actions at 2 bases (%s and %s), %.0f sessions/s; largest call %llu "
                  "instructions, %.4f%% of the budget (%.0f%% allowed)",
                  count, kActions, hex(context.base).c_str(), hex(*context.moved).c_str(), double(count) / seconds,
                  static_cast<unsigned long long>(largest), 100.0 * double(largest) / double(budget), fraction * 100);
    v.why = why;
    return v;
  }

  const size_t i = *lanes.failed;
  const uint64_t seed = context.options->seed + i;
  const bool at_moved = i % 2 == 1;
  const std::string session = session_of(i);
  const Played p = play(gauge_of(i), session);
  const bool over = p.ok && p.largest_call > limit;
  if (p.ok && !over) return failed("session " + std::to_string(seed) + " failed once and passed when played again");
  v.seed = seed;
  const std::string where = at_moved ? " at " + hex(*context.moved) : "";
  const std::string header = "gaugehost validate: random-sessions, found in session " + std::to_string(seed) + where;
  const std::vector<std::string> lines = scenario_lines(session);
  const std::string found_in = "session " + std::to_string(i + 1) + " of " + std::to_string(count) + " from --seed " +
                               std::to_string(context.options->seed);
  if (!over) {
    v.kind = Verdict::Kind::fail;
    v.why = p.problem + " (session " + std::to_string(seed) + where + ")";
    shrink_into(v, context, "random-sessions", header, lines, at_moved, *p.failure,
                [&](const std::string& scenario, bool m) { return play(m ? *moved : *preferred, scenario); });
    v.details.insert(v.details.begin(), found_in);
    return v;
  }

  // A call over the level's share of the budget: held to that share, the
  // same session runs out there, and that is the failure the replay shows.
  v.kind = Verdict::Kind::fail;
  v.why = "a call took " + std::to_string(p.largest_call) + " x86 instructions, over " +
          std::to_string(int(fraction * 100)) + "% of the budget (" + std::to_string(limit) + " of " +
          std::to_string(budget) + ") in session " + std::to_string(seed) + where;
  v.details.push_back(found_in);
  // Two more copies of the module in place of the two: a worker holds two.
  preferred.reset();
  moved.reset();
  std::unique_ptr<Gauge> held[2];
  try {
    held[0] = open_at(context, context.base, nullptr, limit);
    held[1] = open_at(context, *context.moved, nullptr, limit);
  } catch (const GuestFault& e) {
    v.details.push_back("no replay: held to " + std::to_string(limit) + " instructions, the load itself runs out (" +
                        printable(e.what()) + "); the lifecycle check reports the load");
    return v;
  }
  const Played held_play = play(*held[at_moved], session);
  if (!held_play.failure)
    return failed(v.why + "; held to " + std::to_string(limit) + " instructions, the session did not run out");
  shrink_into(v, context, "random-sessions", header, lines, at_moved, *held_play.failure,
              [&](const std::string& scenario, bool m) { return play(*held[m], scenario); },
              {{"--instruction-budget", std::to_string(limit)}});
  return v;
}

}  // namespace gaugehost::validate
