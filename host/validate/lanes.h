// Seeded sessions played side by side: one lane per processor this process
// may run on (not per processor of the machine: a run held to two cores
// gets two lanes), at most four. Each lane is a child process that plays
// every lanes-th session, each of those in a child of its own, and stops at
// its first failure; the lowest failing session of all lanes is the one
// reported, so the verdict does not hang on the number of lanes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace gaugehost::validate {

size_t lanes_here();

struct LanesOutcome {
  std::optional<size_t> failed;  // the lowest session that failed
  uint64_t largest = 0;          // the most instructions one call of any session played took
  size_t lanes = 0;
  double seconds = 0;            // wall time of the lanes
  std::string error;             // a lane that ended without an answer, or with one that cannot be read
};

// Plays sessions 0 to count - 1 in lanes. `play_one(i, largest)` plays
// session i in the lane's process, adds its largest call to `largest`, and
// answers whether it held; `lane_start(lane, lanes)`, when given, runs first
// in each lane's process (to let go of what the lane does not need).
LanesOutcome play_in_lanes(size_t count, const std::function<bool(size_t session, uint64_t& largest)>& play_one,
                           const std::function<void(size_t lane, size_t lanes)>& lane_start = nullptr);

}  // namespace gaugehost::validate
