// Runs the real gaugehost binary as a child process, with a time limit, and
// keeps what it wrote to stdout and stderr.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "time_scale.h"

namespace gaugehost::testing {

struct CommandOutcome {
  bool finished = false;  // false: still running at the time limit, then killed
  int exit_status = -1;   // when it exited normally
  int signal = 0;         // when a signal ended it
  std::string out, err;
};

// How long the suite lets one command run: a sound build takes a small part of it.
constexpr std::chrono::milliseconds kTimeLimit = promptly(std::chrono::seconds(20));

// Runs `program` with `args`; its stdout and stderr go to files in `scratch`.
// Past `limit` it is killed, and `finished` is false.
CommandOutcome run_command(const std::string& program, const std::vector<std::string>& args,
                           const std::string& scratch, std::chrono::milliseconds limit);

}  // namespace gaugehost::testing
