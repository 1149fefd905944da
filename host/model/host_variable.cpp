/*
 * Encodes host variables as bytes, parses them from text and looks them up by token; the
 * declarations pick packed or double for unset variables and for event writes, while elsewhere the
 * value's own is_integer decides.
 */
#include "model/host_variable.h"

#include <cstring>

#include "model/variable_value.h"

namespace gaugehost::model {

std::array<uint8_t, 8> source_value(const Variable& value) {
  std::array<uint8_t, 8> bytes{};
  // The array starts zeroed, so copying four bytes leaves the high four zero.
  if (value.is_integer) std::memcpy(bytes.data(), &value.word, 4);
  else std::memcpy(bytes.data(), &value.real, 8);
  return bytes;
}

std::optional<Variable> variable_from_text(const Variable& current, std::string_view text) {
  Variable value = current;
  if (value.is_integer) {
    const auto word = packed_value(text);
    if (!word) return std::nullopt;
    value.word = *word;
  } else {
    const auto real = double_value(text);
    if (!real) return std::nullopt;
    value.real = *real;
  }
  return value;
}

bool HostVariables::packed(uint32_t token) const {
  const VariableDeclaration* declared = declarations_.variable(token);
  return declared && declared->type == VariableType::packed;
}

Variable HostVariables::value_of(uint32_t token) const {
  if (auto found = values_.find(token); found != values_.end()) return found->second;
  // Nothing is stored here, so an unset variable stays absent from values().
  return Variable{packed(token), 0, 0};
}

void HostVariables::set_by_event(uint32_t token, uint32_t value) {
  values_[token] = packed(token) ? Variable{true, value, 0} : Variable{false, 0, double(value)};
}

}  // namespace gaugehost::model
