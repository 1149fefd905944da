// What the server tells a gauge's worker when it starts it: which module,
// how to load it, the variables a restart carries, and the worker's memory
// limit. The worker is a fresh program, so all of it travels as the first
// message on the channel (serve/worker_frame.h), in fields of text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gauge/gauge.h"
#include "serve/live_gauge.h"

namespace gaugehost {

struct WorkerStart {
  std::string file;
  size_t index = 0;  // the gauge's number on the page
  int scale = 1;
  LoadOptions load;
  std::optional<Carried> carried;
  uint64_t address_space_bytes = 0;  // the worker may reserve this much beyond what it holds at its start
  std::string crash_at;     // test aid: the worker dies of SIGSEGV about to call this routine ("": never)
  std::string crash_after;  // test aid: ... in the host's code just after this routine returned ("": never)
};

std::vector<std::string> start_fields(const WorkerStart& start);
// Throws std::runtime_error when the fields are no start message.
WorkerStart start_from_fields(const std::vector<std::string>& fields);

}  // namespace gaugehost
