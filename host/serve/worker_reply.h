// A gauge worker's replies as untrusted input: every field the server reads
// from one is checked here before it is used, so that a worker broken by
// its module (or by anything else) cannot make the server throw, crash or
// show something that is not a gauge's state. A reply that fails a check is
// malformed; the server ends the worker and stops its card.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "serve/api.h"
#include "serve/gauge_log.h"

namespace gaugehost {

struct WorkerReply {
  ApiReply reply;
  nlohmann::json data;        // the body parsed, when it is JSON (a state, or an action's outcome)
  std::vector<LogEntry> log;  // the entries the gauge made since the last reply, the worker's numbers
};

// Reads a reply frame less its request number (status, content type, body,
// log entries) for the request `what` into `out`, the log's numbers rising
// from `log_next` or above; answers why it is malformed, "" when it is not.
std::string read_worker_reply(std::vector<std::string>& fields, const std::string& what, uint64_t log_next,
                              WorkerReply& out);

// Why `state` is not a gauge's state as a worker makes it; "" when it is.
std::string check_state(const nlohmann::json& state);

// JSON text parsed, nesting no deeper than a worker's replies do; a
// discarded value when it is not JSON or nests deeper.
nlohmann::json parse_worker_json(const std::string& text);

}  // namespace gaugehost
