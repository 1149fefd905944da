// Host values as people read them: each in its variable's declared kind,
// every name as declared. Every message, listing, log line, page and
// written scenario that shows a variable's or an event's value takes it
// from here, so a value reads the same wherever it is shown:
//
//   integer            decimal: 12400, -1000 (unsigned when its declared range reaches past 2^31-1)
//   digits             hex, at least four digits: 0x1200 is 1200, 0x0005 is 0005
//   packed, no kind    as digits: the packed word in hex
//   double             its own text, the shortest that reads back as it: 12400, 0.1, -0, nan, inf, 1e+300
//
// Scenarios take every one of these back (and hex or decimal for any packed
// value), so a value shown can be pasted into a scenario as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gauge/declarations.h"

namespace gaugehost {

// A packed variable's word as its declaration's kind writes it; `declared`
// may be null (no kind: hex).
std::string word_text(const VariableDeclaration* declared, uint32_t word);

// A double as its own text, the shortest that reads back exactly.
std::string double_text(double value);

// A host variable's value (Gauge::value_of) in its declared kind; a
// variable nothing declares is a double.
struct Variable;
std::string value_text(const Declarations& declared, uint32_t token, const Variable& value);

// An event's value: for an event that sets a declared variable, that
// variable's value as the host stores it, in its kind (for a double
// variable the number itself); for any other event, the word in hex.
std::string event_value_text(const Declarations& declared, uint32_t id, uint32_t value);

// A scenario line that names a variable or an event and its value (set,
// expect variable, expect event), with the declared name in place of a
// number and the value in its kind: "set 31745 0x9780" becomes
// "set TOKEN_ALTITUDE 38784". Any other line, and one whose value does not
// read, comes back as it is.
std::string declared_line(const Declarations& declared, std::string_view line);

}  // namespace gaugehost
