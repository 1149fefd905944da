// resources: what the gauge holds across its life, on the verifying heap.
// Install, initialize, refresh, a click at the centre of each child area,
// refresh and kill, over and over in one scenario, counting after every kill
// the heap blocks and bytes and the TLS slots the modules hold; then the
// unload. What grows from one cycle to the next is lost every time the
// panel host installs the gauge; a routine that returns holding a critical
// section, and a block or slot taken from module_init on that the unload
// leaves, stop the play there (as `run --verify-heap` stops), and the
// failure shrinks to a replay like any other.
#include <nlohmann/json.hpp>

#include "gauge/names.h"
#include "image/printable.h"
#include "validate/checks.h"
#include "validate/replay.h"
#include "windows/process.h"

namespace gaugehost::validate {

namespace {

struct Held {
  uint64_t blocks = 0, bytes = 0, tls_slots = 0;
};

std::string count_of(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What grew between the second kill and the last, per cycle, in words; ""
// when nothing did. (The first cycle may allocate what a runtime keeps for
// good, such as a buffer made at its first use.)
std::string growth(const std::vector<Held>& after_kill) {
  if (after_kill.size() < 3) return "";
  const Held& from = after_kill[1];
  const Held& to = after_kill.back();
  const uint64_t cycles = after_kill.size() - 2;
  std::string grew;
  if (to.blocks > from.blocks)
    grew = count_of(to.blocks - from.blocks, "heap block", "heap blocks") + " (" +
           count_of(to.bytes > from.bytes ? to.bytes - from.bytes : 0, "byte", "bytes") + ")";
  if (to.tls_slots > from.tls_slots)
    grew += (grew.empty() ? "" : " and ") + count_of(to.tls_slots - from.tls_slots, "TLS slot", "TLS slots");
  if (grew.empty()) return "";
  return grew + " more after kill " + std::to_string(after_kill.size()) + " than after kill 2, over " +
         count_of(cycles, "install/kill cycle", "install/kill cycles");
}

}  // namespace

Verdict check_resources(const Context& context) {
  std::unique_ptr<Gauge> gauge;
  try {
    gauge = open_verifying(context, context.base);
  } catch (const GuestFault& e) {
    return verifying_load_failed(context, "resources", e);
  }
  const generate::PanelFacts facts = panel_facts(*gauge);
  std::vector<std::string> cycle = {"install", "initialize", "refresh"};
  for (const generate::PanelFacts::Box& a : facts.areas) {
    const int64_t x = int64_t(a.x) + a.width / 2, y = int64_t(a.y) + a.height / 2;
    if (a.width > 0 && a.height > 0 && x >= 0 && y >= 0 && x < facts.width && y < facts.height)
      cycle.insert(cycle.end(), {"click " + std::to_string(x) + " " + std::to_string(y), "refresh"});
  }
  cycle.push_back("kill");
  const size_t cycles = resource_cycles_at(context.options->level);
  std::vector<std::string> lines;
  for (size_t i = 0; i < cycles; ++i) lines.insert(lines.end(), cycle.begin(), cycle.end());

  const Played played = play(*gauge, joined_lines(lines), false, [](Gauge& g, const model::ScenarioStep& step) {
    if (step.kind != model::StepKind::kill) return std::string();
    const windows::Process::Resources r = g.process().resources();
    return nlohmann::json{r.blocks, r.bytes, r.tls_slots}.dump();
  });
  std::vector<Held> after_kill;
  try {
    for (const std::string& note : played.notes) {
      const nlohmann::json counts = nlohmann::json::parse(note);
      after_kill.push_back(
          {counts.at(0).get<uint64_t>(), counts.at(1).get<uint64_t>(), counts.at(2).get<uint64_t>()});
    }
  } catch (const std::exception& e) {
    return failed(std::string("the cycles' process sent counts that cannot be read: ") + e.what());
  }
  const std::string grew = growth(after_kill);
  Verdict v;
  v.figures["cycles"] = cycles;
  if (!after_kill.empty()) {
    v.figures["after_first_kill"] = {{"blocks", after_kill.front().blocks}, {"bytes", after_kill.front().bytes},
                                     {"tls_slots", after_kill.front().tls_slots}};
    v.figures["after_last_kill"] = {{"blocks", after_kill.back().blocks}, {"bytes", after_kill.back().bytes},
                                    {"tls_slots", after_kill.back().tls_slots}};
  }
  if (played.ok && grew.empty()) {
    const Held last = after_kill.empty() ? Held{} : after_kill.back();
    v.why = std::to_string(cycles) + " install/kill cycles: after every kill " +
            count_of(last.blocks, "heap block", "heap blocks") + " (" + count_of(last.bytes, "byte", "bytes") +
            ") and " + count_of(last.tls_slots, "TLS slot", "TLS slots") +
            ", no lock held at any return, nothing left after the unload";
    return v;
  }
  if (played.ok) {
    // Given back at the unload: no replay fails, but a panel host that
    // installs the gauge again and again runs out all the same.
    v = failed("the gauge holds more with every install/kill cycle: " + grew + ", though the unload gives it back");
    v.figures["cycles"] = cycles;
    return v;
  }
  const size_t at = played.line > 0 ? size_t(played.line - 1) : lines.size();
  if (at < lines.size())
    v = failed("cycle " + std::to_string(at / cycle.size() + 1) + ", " + lines[at] + ": " + played.problem);
  else
    v = failed(grew.empty() ? played.problem
                            : "the gauge holds more with every install/kill cycle: " + grew + "; " + played.problem);
  v.figures["cycles"] = cycles;
  shrink_into(v, context, "resources", "gaugehost validate: resources", lines, false, *played.failure,
              [&](const std::string& scenario, bool) { return play(*gauge, scenario); }, kVerifyHeap);
  return v;
}

}  // namespace gaugehost::validate
