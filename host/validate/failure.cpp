/*
 * Reduces a fault, a plain message or a printed line to a kind, a routine and a place that can be
 * compared. Module faults, whether they come as a GuestFault or are parsed back from text, go
 * through of_fault_fields, so both routes yield equal values for the same fault. Everything else
 * goes through of_message, which keeps the message as the kind.
 */
#include "validate/failure.h"

#include <cctype>
#include <cstdio>
#include <regex>

#include "image/printable.h"
#include "machine/hex.h"

namespace gaugehost::validate {

namespace {

// A word that is a figure of the problem rather than a word of its rule.
bool is_figure(const std::string& word) {
  // Reads the first character unchecked, so the word must not be empty; rule_of skips the empty
  // ones.
  const auto first = static_cast<unsigned char>(word[0]);
  if (std::isdigit(first) || word[0] == '(' || word[0] == '"' || word[0] == '\'') return true;
  if ((word[0] == '-' || word[0] == '+') && word.size() > 1 && std::isdigit(static_cast<unsigned char>(word[1])))
    return true;
  return false;
}

// A limit that ran out rather than a rule the module broke at one place.
bool is_limit(const std::string& kind) {
  return kind.starts_with("no return after") || kind.starts_with("no return within") ||
         kind.starts_with("the host action ran past");
}

// The unsigned subtraction tests both ends at once. With base 0x10000000 and size 0x5000,
// 0x10001148 gives "m+0x1148", while 0x0FFFFFFF wraps to 0xFFFFFFFF and is printed as a plain
// address.
std::string place_of(uint32_t address, uint32_t base, uint32_t size) {
  if (address - base < size) {
    char text[24];
    std::snprintf(text, sizeof text, "m+0x%X", unsigned(address - base));
    return text;
  }
  return hex32(address);
}

Failure of_fault_fields(const std::string& routine, uint32_t address, const std::string& problem, uint32_t base,
                        uint32_t size) {
  Failure f{.kind = rule_of(problem), .routine = routine, .place = place_of(address, base, size)};
  // Tested on the kind, after rule_of has cut the count off: "no return after 5000 instructions"
  // is by now "no return after".
  if (is_limit(f.kind)) f.place.clear();
  return f;
}

}  // namespace

// Runs of spaces collapse to one, and a comma or colon left before the cut is dropped. A problem
// that starts with a figure gives an empty rule, which text() words as "a failure".
std::string rule_of(const std::string& problem) {
  std::string rule;
  size_t at = 0;
  while (at < problem.size()) {
    const size_t end = std::min(problem.find(' ', at), problem.size());
    const std::string word = problem.substr(at, end - at);
    if (!word.empty()) {
      if (is_figure(word)) break;
      rule += (rule.empty() ? "" : " ") + word;
    }
    at = end + 1;
  }
  while (!rule.empty() && (rule.back() == ',' || rule.back() == ':')) rule.pop_back();
  return rule;
}

std::string Failure::text() const {
  std::string out = kind.empty() ? "a failure" : kind;
  if (!routine.empty()) out += " in " + routine;
  if (!place.empty()) out += " at " + place;
  return out;
}

Failure Failure::of_fault(const GuestFault& fault, uint32_t base, uint32_t size) {
  // Both texts take their printable form so that they can equal the ones of_printed reads from a
  // line.
  return of_fault_fields(printable(fault.routine), fault.address, printable(fault.problem), base, size);
}

Failure Failure::of_message(const std::string& message) {
  // However the crash is worded (a signal's name, the routine it ran).
  if (message.starts_with("the emulator crashed"))
    return Failure{.kind = "the emulator crashed", .routine = "", .place = ""};
  // An unmet expectation is the same only when it expected and got the same.
  return Failure{.kind = message, .routine = "", .place = ""};
}

Failure Failure::of_printed(const std::string& line, const std::string& module, const std::string& scenario,
                            uint32_t base, uint32_t size) {
  std::string rest;
  const std::string at_module = "gaugehost: " + printable(module) + ": ";
  const std::string on_line = printable(scenario) + ":";
  if (line.starts_with(at_module)) {
    rest = line.substr(at_module.size());
  } else if (line.starts_with(on_line)) {
    size_t at = on_line.size();
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    // At least one digit and then ": " must follow the scenario's name; otherwise the line is not
    // an error on a scenario line and is kept whole.
    if (at == on_line.size() || line.compare(at, 2, ": ") != 0) return of_message(line);
    rest = line.substr(at + 2);
  } else {
    return of_message(line);
  }
  // The routine matches lazily, up to the first " at " with an address of exactly eight digits,
  // which also keeps stoul's result within 32 bits. "module fault: module_deinit at 0x10001148:
  // EBX not preserved" splits into routine, address and problem.
  static const std::regex fault("^module fault: (.*?) at (0x[0-9A-Fa-f]{8}): (.*)$");
  std::smatch match;
  if (std::regex_match(rest, match, fault))
    return of_fault_fields(match.str(1), uint32_t(std::stoul(match.str(2), nullptr, 16)), match.str(3), base, size);
  return of_message(rest);
}

nlohmann::ordered_json Failure::to_json() const { return {{"kind", kind}, {"routine", routine}, {"place", place}}; }

Failure Failure::from_json(const nlohmann::ordered_json& json) {
  return Failure{.kind = json.at("kind").get<std::string>(),
                 .routine = json.at("routine").get<std::string>(),
                 .place = json.at("place").get<std::string>()};
}

}  // namespace gaugehost::validate
