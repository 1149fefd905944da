/*
 * Splits numbered sessions over child processes and merges their answers into one outcome. A
 * lane's body hands back one small JSON text, and the parent reads these texts only after
 * in_children has returned. A lane without a readable answer ends the merge with an error,
 * whatever the other lanes found.
 */
#include "validate/lanes.h"

#include <sched.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "validate/child.h"
#include "validate/figures.h"

namespace gaugehost::validate {

size_t lanes_here() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the affinity mask cannot be read, a single lane plays everything.
  const int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return size_t(std::clamp(usable, 1, 4));
}

LanesOutcome play_in_lanes(size_t count, const std::function<bool(size_t, uint64_t&)>& play_one,
                           const std::function<void(size_t, size_t)>& lane_start) {
  using json = nlohmann::ordered_json;
  LanesOutcome outcome;
  const size_t lanes = outcome.lanes = lanes_here();
  // Each lane answers {"failed": INDEX or null, "largest": INSTRUCTIONS}.
  std::vector<std::function<std::string()>> bodies;
  for (size_t lane = 0; lane < lanes; ++lane)
    bodies.push_back([&, lane]() -> std::string {
      if (lane_start) lane_start(lane, lanes);
      uint64_t most = 0;
      // With 4 lanes, lane 1 plays sessions 1, 5, 9 and so on. Indices rise within a lane, so its
      // first failure is its lowest, and the smallest of those is the lowest of all.
      for (size_t i = lane; i < count; i += lanes)
        if (!play_one(i, most)) return json{{"failed", i}, {"largest", most}}.dump();
      return json{{"failed", nullptr}, {"largest", most}}.dump();
    });
  const auto start = clock::now();
  // The lanes end long before a check's own time limit; this is their backstop.
  const std::vector<ChildOutcome> outcomes = in_children(bodies, 3'600'000);
  outcome.seconds = ms_since(start) / 1000;
  for (const ChildOutcome& o : outcomes) {
    if (!o.finished) {
      outcome.error = "a lane of sessions ended without an answer: " + o.why;
      return outcome;
    }
    try {
      const json answer = json::parse(o.answer);
      outcome.largest = std::max(outcome.largest, answer.at("largest").get<uint64_t>());
      if (!answer.at("failed").is_null()) {
        const size_t index = answer.at("failed").get<size_t>();
        // The catch below turns this into outcome.error, so a caller never gets an index outside
        // its sessions.
        if (index >= count) throw std::runtime_error("a session past the last");
        if (!outcome.failed || index < *outcome.failed) outcome.failed = index;
      }
    } catch (const std::exception& e) {
      outcome.error = std::string("a lane of sessions sent an answer that cannot be read: ") + e.what();
      return outcome;
    }
  }
  return outcome;
}

}  // namespace gaugehost::validate
