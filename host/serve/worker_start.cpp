/*
 * Packs a WorkerStart into the eight strings of the start message and unpacks it at the other end
 * of the channel. WorkerGauge::start_worker() frames what start_fields() gives, and
 * run_gauge_worker() passes the first message it reads to start_from_fields(). The load options
 * and the carried values travel as JSON, one field each, the others as plain text. The two
 * directions are tied only by the order of the fields and the spelling of the JSON keys, so a
 * change to one needs its match in the other.
 */
#include "serve/worker_start.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace gaugehost {

using nlohmann::json;

namespace {

// The type travels as a yes or no: anything but packed is sent as false and read back as real. An
// event without `sets` sends null, which keeps it apart from one that sets token 0.
json declarations_json(const Declarations& declarations) {
  json variables = json::array(), events = json::array();
  for (const VariableDeclaration& v : declarations.variables())
    variables.push_back({{"token", v.token}, {"token_in_hex", v.token_in_hex}, {"name", v.name},
                         {"packed", v.type == VariableType::packed}, {"meaning", v.meaning}});
  for (const EventDeclaration& e : declarations.events())
    events.push_back({{"id", e.id}, {"id_in_hex", e.id_in_hex}, {"name", e.name},
                      {"sets", e.sets ? json(*e.sets) : json(nullptr)}, {"sets_name", e.sets_name},
                      {"meaning", e.meaning}});
  return {{"variables", variables}, {"events", events}};
}

// at() throws on a missing key and get() on a wrong type; start_from_fields() catches both.
// Declarations are made again in the order sent, variables before events.
Declarations declarations_from(const json& in) {
  Declarations out;
  for (const json& v : in.at("variables"))
    out.declare(VariableDeclaration{.token = v.at("token").get<uint32_t>(),
                                    .token_in_hex = v.at("token_in_hex").get<bool>(),
                                    .name = v.at("name").get<std::string>(),
                                    .type = v.at("packed").get<bool>() ? VariableType::packed : VariableType::real,
                                    .meaning = v.at("meaning").get<std::string>()});
  for (const json& e : in.at("events")) {
    const json& sets = e.at("sets");
    out.declare(EventDeclaration{.id = e.at("id").get<uint32_t>(),
                                 .id_in_hex = e.at("id_in_hex").get<bool>(),
                                 .name = e.at("name").get<std::string>(),
                                 .sets = sets.is_null() ? std::nullopt : std::optional(sets.get<uint32_t>()),
                                 .sets_name = e.at("sets_name").get<std::string>(),
                                 .meaning = e.at("meaning").get<std::string>()});
  }
  return out;
}

}  // namespace

std::vector<std::string> start_fields(const WorkerStart& start) {
  const LoadOptions& load = start.load;
  // A load option reaches the worker only if it is written here and read back in
  // start_from_fields(); otherwise the worker's LoadOptions keeps its default.
  json options = {{"base", load.base},
                  {"stack_alignment", load.stack_alignment},
                  {"x87_control_word", load.x87_control_word},
                  {"instruction_budget", load.instruction_budget},
                  {"deadline_ms", load.deadline_ms},
                  {"dlls_beside_gauge", load.dlls_beside_gauge},
                  {"verify_heap", load.verify_heap},
                  {"declarations", declarations_json(load.declarations)}};
  // With nothing carried the field is the text "null", so the message has eight fields either way.
  json carried = nullptr;
  if (start.carried) {
    json variables = json::array();
    // Each variable is a pair in a list, as an object's keys would have to be text: token 16 at
    // 2.5 travels as [16,2.5].
    for (const auto& [token, value] : start.carried->variables) variables.push_back({token, value});
    carried = {{"why", start.carried->why}, {"variables", variables}, {"restarts", start.carried->restarts}};
  }
  // The file and the two crash settings go outside the JSON, so they need not be the valid UTF-8
  // that dump() insists on.
  return {start.file,     std::to_string(start.index), std::to_string(start.scale),
          options.dump(), carried.dump(),              std::to_string(start.address_space_bytes),
          start.crash_at, start.crash_after};
}

WorkerStart start_from_fields(const std::vector<std::string>& fields) {
  // Comes before the indexing below, which does not check its range. It stands outside the try, so
  // its message goes out without the prefix added there.
  if (fields.size() != 8) throw std::runtime_error("a start message of " + std::to_string(fields.size()) + " fields");
  try {
    WorkerStart start;
    start.file = fields[0];
    start.index = std::stoul(fields[1]);
    start.scale = std::stoi(fields[2]);
    json options = json::parse(fields[3]);
    start.load.base = options.at("base").get<uint32_t>();
    start.load.stack_alignment = options.at("stack_alignment").get<unsigned>();
    start.load.x87_control_word = options.at("x87_control_word").get<uint16_t>();
    start.load.instruction_budget = options.at("instruction_budget").get<uint64_t>();
    start.load.deadline_ms = options.at("deadline_ms").get<unsigned>();
    start.load.dlls_beside_gauge = options.at("dlls_beside_gauge").get<bool>();
    start.load.verify_heap = options.at("verify_heap").get<bool>();
    start.load.declarations = declarations_from(options.at("declarations"));
    json carried = json::parse(fields[4]);
    if (!carried.is_null()) {
      Carried c{.why = carried.at("why").get<std::string>(), .variables = {},
                .restarts = carried.at("restarts").get<uint64_t>()};
      // pair.at() throws when an entry is no list or is too short; a token sent twice keeps its
      // last value.
      for (const json& pair : carried.at("variables"))
        c.variables[pair.at(0).get<uint32_t>()] = pair.at(1).get<double>();
      start.carried = std::move(c);
    }
    start.address_space_bytes = std::stoull(fields[5]);
    start.crash_at = fields[6];
    start.crash_after = fields[7];
    return start;
  } catch (const std::exception& e) {
    // Failed number conversions, JSON errors and missing keys throw different types; they leave
    // here as one, with the cause kept in the text that run_gauge_worker() prints before it
    // answers 1.
    throw std::runtime_error(std::string("a malformed start message: ") + e.what());
  }
}

}  // namespace gaugehost
