// "The same failure", as a value: a play of a scenario fails with a kind (the
// rule that broke), the routine the module was in and the place it broke,
// and two failures are the same when all three are. A shrink step is kept
// only when its failure is the same as the one found, and a printed replay
// must fail, run as printed, with the same one again.
//
// The place is where the module broke the rule: an address inside the
// module as m+OFFSET (so the same fault at another base is the same place),
// any other address as it is. A limit that ran out (the instruction budget,
// the deadline) has no place: where a loop stood when the count ran out is
// no part of the fault. A scenario's own error (an unmet expectation) has
// neither routine nor place, and its kind is its whole message: it is the
// same only when it expected and got the same. A crash of the emulator is
// one kind however it is worded.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "machine/machine.h"

namespace gaugehost::validate {

struct Failure {
  std::string kind;     // "EBX not preserved", "no return after", "expected texts \"1\", got \"2\""
  std::string routine;  // "handler of area 2 (knob_left+0x12)", "module_deinit"; "" for a scenario's error
  std::string place;    // "m+0x1148", "0x7f002008"; "" when the failure has none

  bool operator==(const Failure&) const = default;
  // For messages: "EBX not preserved in handler of area 2 at m+0x1148".
  std::string text() const;

  // A module's fault, with `base` and `size` the module's place in memory.
  static Failure of_fault(const GuestFault& fault, uint32_t base, uint32_t size);
  // A scenario's own error (an unmet expectation), or a process's, from its message.
  static Failure of_message(const std::string& message);
  // The failure a `gaugehost run` printed as its last line on stderr: one
  // of "gaugehost: MODULE: ...", for a fault at load or unload, and
  // "SCENARIO:LINE: ...", for one on a line. `base` and `size` as above.
  static Failure of_printed(const std::string& line, const std::string& module, const std::string& scenario,
                            uint32_t base, uint32_t size);

  nlohmann::ordered_json to_json() const;
  static Failure from_json(const nlohmann::ordered_json& json);  // throws on a malformed record
};

// The rule a problem names: its words up to the first that is a figure (a
// number, an address, a parenthesis, a quotation): "ESP off by" of "ESP off
// by 8 after return (...)".
std::string rule_of(const std::string& problem);

}  // namespace gaugehost::validate
