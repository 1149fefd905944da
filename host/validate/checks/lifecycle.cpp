// lifecycle: the load on its own (the entry routine and module_init), then
// install, initialize, refresh and kill over and over in one scenario, each
// cycle expected to show what the first showed, and the unload at its end.
#include <nlohmann/json.hpp>

#include <sstream>

#include "gauge/names.h"
#include "image/printable.h"
#include "model/scenario_writer.h"
#include "validate/checks.h"
#include "validate/child.h"
#include "validate/replay.h"

namespace gaugehost::validate {

namespace {

size_t lifecycle_cycles_at(int level) { return size_t(std::clamp(level, 1, 10)) * 20; }

// The load's or the unload's own work (`step`): its longest call against
// the level's share of the budget. Over it, the finding's replay is a
// scenario of no lines, the load and the unload alone, held to that share,
// where the same call runs out.
std::optional<Verdict> judge_work(const Context& context, const char* step, uint64_t largest) {
  const uint64_t limit = call_limit(context);
  if (largest <= limit) return std::nullopt;
  Verdict v =
      failed(std::string("the ") + step + ": a call took " + std::to_string(largest) + " x86 instructions, over " +
             std::to_string(int(budget_fraction_at(context.options->level) * 100)) + "% of the budget (" +
             std::to_string(limit) + " of " + std::to_string(context.load.instruction_budget) + ")");
  std::optional<Failure> failure;
  try {
    std::unique_ptr<Gauge> held = open_at(context, context.base, nullptr, limit);
    held->unload();
  } catch (const GuestFault& e) {
    failure = Failure::of_fault(e, context.base, context.image_size);
  }
  if (!failure) return failed(v.why + "; held to " + std::to_string(limit) + " instructions, it did not run out");
  v.why += ": " + failure->routine;
  const std::string path = write_replay(
      context, "lifecycle",
      {"gaugehost validate: lifecycle, the " + std::string(step), "no lines: the load and the unload"}, {});
  v.failure = failure;
  v.replay = replay_of(context, path, context.base, {{"--instruction-budget", std::to_string(limit)}});
  return v;
}

}  // namespace

Verdict check_lifecycle(const Context& context) {
  std::unique_ptr<Gauge> gauge = open_at(context, context.base);
  const uint64_t load_largest = gauge->machine().largest_call_instructions();
  if (std::optional<Verdict> load = judge_work(context, "load", load_largest)) return *load;

  // What the first cycle shows after its refresh.
  ChildOutcome first = in_child([&] {
    std::istringstream script("install\ninitialize\nrefresh\n");
    std::ostringstream out, err;
    nlohmann::ordered_json shown = {{"played", run_scenario(*gauge, script, "lifecycle", {}, out, err) == 0}};
    std::string texts;
    for (const std::string& t : gauge->texts()) texts += t;
    shown["texts"] = texts;
    shown["windows"] = gauge->texts().size();
    std::string frames;
    for (uint32_t f : gauge->frames()) frames += " " + (f == UINT32_MAX ? std::string("none") : std::to_string(f));
    shown["frames"] = frames;
    return shown.dump();
  });
  if (!first.finished) return failed("the first cycle's process: " + first.why);
  std::vector<std::string> expectations;
  try {
    const nlohmann::ordered_json shown = nlohmann::ordered_json::parse(first.answer);
    if (shown.at("played").get<bool>()) {
      if (shown.at("windows").get<size_t>() > 0)
        expectations.push_back("expect texts " + model::quoted_text(shown.at("texts").get<std::string>()));
      if (const std::string frames = shown.at("frames").get<std::string>(); !frames.empty())
        expectations.push_back("expect frames" + frames);
    }
  } catch (const std::exception& e) {
    return failed(std::string("the first cycle's process sent an answer that cannot be read: ") + e.what());
  }

  const size_t cycles = lifecycle_cycles_at(context.options->level);
  std::vector<std::string> lines;
  for (size_t i = 0; i < cycles; ++i) {
    lines.insert(lines.end(), {"install", "initialize", "refresh"});
    lines.insert(lines.end(), expectations.begin(), expectations.end());
    lines.push_back("kill");
  }
  const Played played = play(*gauge, joined_lines(lines));
  Verdict v;
  v.figures["cycles"] = cycles;
  v.figures["load_largest_call_instructions"] = load_largest;
  v.figures["unload_largest_call_instructions"] = played.unload_largest_call;
  if (played.ok) {
    if (std::optional<Verdict> unload = judge_work(context, "unload", played.unload_largest_call)) return *unload;
    v.why = std::to_string(cycles) + " cycles, each as the first, then the unload";
    return v;
  }
  const size_t per_cycle = 4 + expectations.size();
  const size_t at = played.line > 0 ? size_t(played.line - 1) : lines.size();
  v = failed(at < lines.size()
                 ? "cycle " + std::to_string(at / per_cycle + 1) + ", " + lines[at] + ": " + played.problem
                 : played.problem);
  v.figures["cycles"] = cycles;
  shrink_into(v, context, "lifecycle", "gaugehost validate: lifecycle", lines, false, *played.failure,
              [&](const std::string& scenario, bool) { return play(*gauge, scenario); });
  return v;
}

}  // namespace gaugehost::validate
