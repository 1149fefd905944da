// The host variables as both hosts keep them: a packed integer (a variable
// declared "packed") or a double, what a variable holds before anything
// sets it, what an event that sets one leaves in it, and the eight bytes the
// host fills an element's SourceVariable with before its callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "gauge/declarations.h"

namespace gaugehost::model {

// A host variable's value: a packed integer goes into the low four bytes of
// a SourceVariable's value (the high four zero), any other as a double.
struct Variable {
  bool is_integer = false;
  uint32_t word = 0;
  double real = 0;
  double as_double() const { return is_integer ? double(word) : real; }
};

// The bytes the host writes into a SourceVariable's value before the
// element's callbacks run.
std::array<uint8_t, 8> source_value(const Variable& value);

// The value a scenario line or option gives a variable of the kind of
// `current` (packed or double), as model/variable_value.h reads it; nullopt
// when the kind refuses the text (value_refusal says why).
std::optional<Variable> variable_from_text(const Variable& current, std::string_view text);

// Every host variable of one gauge, by token, read as the gauge's
// declarations say: a variable declared packed holds a packed integer, any
// other (undeclared too) a double.
class HostVariables {
 public:
  // `declarations` must outlive this.
  explicit HostVariables(const Declarations& declarations) : declarations_(declarations) {}
  bool packed(uint32_t token) const;
  // The variable's value; one nothing has set is 0 of its declared kind.
  Variable value_of(uint32_t token) const;
  void set(uint32_t token, Variable value) { values_[token] = value; }
  // What an event that sets the variable leaves in it: the word it carries,
  // as a packed integer or as a double.
  void set_by_event(uint32_t token, uint32_t value);
  const std::map<uint32_t, Variable>& values() const { return values_; }

 private:
  const Declarations& declarations_;
  std::map<uint32_t, Variable> values_;
};

}  // namespace gaugehost::model
