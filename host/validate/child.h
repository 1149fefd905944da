// Work done in a child process forked from this one. A validation loads the
// module once and starts every session from that loaded state in a child:
// whatever the session does to the module's memory, to the host's records or
// to the emulator itself stays in the child, and the next session starts
// from the module as it was loaded.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace gaugehost::validate {

struct ChildOutcome {
  bool finished = false;  // the body returned and its answer arrived whole
  std::string answer;     // what the body returned
  std::string why;        // when not finished: one line saying why
};

// Runs `body` in a forked child and returns what it returned. A child that
// dies, fails, answers more than `max_answer` bytes or takes longer than
// `timeout_ms` is ended and reported in `why` (a body that throws, with the
// exception's own words); nothing it does reaches this process.
ChildOutcome in_child(const std::function<std::string()>& body, int timeout_ms = 60'000,
                      size_t max_answer = size_t(64) << 20);

// Runs each body in a child of its own, all at the same time, and returns
// their outcomes in the same order; each as in_child, `timeout_ms` for all.
std::vector<ChildOutcome> in_children(const std::vector<std::function<std::string()>>& bodies, int timeout_ms,
                                      size_t max_answer = size_t(64) << 20);

}  // namespace gaugehost::validate
