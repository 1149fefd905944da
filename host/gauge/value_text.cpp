/*
 * Turns packed words, doubles and event values into display text, and rewrites scenario lines with
 * the same formatters. The declaration or the value's own flag picks the form: word_text serves
 * packed words, double_text the doubles, and both value_text and event_value_text choose between
 * them. declared_line parses a line's name and value, then formats them through these functions,
 * so a rewritten line and a listing show the same text. Nothing here keeps state between calls.
 */
#include "gauge/value_text.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <vector>

#include "gauge/gauge.h"
#include "gauge/names.h"
#include "model/variable_value.h"

namespace gaugehost {

namespace {

constexpr double kLargestSigned = 2147483647.0;

bool is_packed_variable(const VariableDeclaration* declared) {
  return declared && declared->type == VariableType::packed;
}

}  // namespace

std::string word_text(const VariableDeclaration* declared, uint32_t word) {
  if (declared && declared->kind == ValueKind::integer) {
    // The same word reads two ways: 0xFFFFFC18 is -1000, or 4294966296 when the declared highest
    // exceeds 2147483647. With no declared range it is signed.
    const bool past_signed = declared->range && declared->range->highest > kLargestSigned;
    return past_signed ? std::to_string(word) : std::to_string(int32_t(word));
  }
  // Four is a minimum width, so 0x12345 keeps its five digits; the longest text, "0x" and eight
  // digits with the NUL, takes 11 of the 16 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", unsigned(word));
  return text;
}

std::string double_text(double value) {
  char text[40];
  // to_chars writes no NUL, so the returned end pointer bounds the text.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string value_text(const Declarations& declared, uint32_t token, const Variable& value) {
  if (value.is_integer) return word_text(declared.variable(token), value.word);
  return double_text(value.real);
}

std::string event_value_text(const Declarations& declared, uint32_t id, uint32_t value) {
  const EventDeclaration* event = declared.event(id);
  if (event && event->sets) {
    const VariableDeclaration* set = declared.variable(*event->sets);
    if (is_packed_variable(set)) return word_text(set, value);
    return double_text(double(value));  // as the host stores it in a double variable
  }
  return hex(value);
}

std::string declared_line(const Declarations& declared, std::string_view line) {
  const std::string unchanged(line);
  // The lines rewritten hold no quoted text.
  if (line.find('"') != std::string_view::npos) return unchanged;
  std::vector<std::string> w;
  std::istringstream in(unchanged);
  for (std::string word; in >> word;) w.push_back(word);
  // "NAME VALUE" of a variable, or nothing when the value does not read.
  auto variable = [&](const std::string& name, const std::string& text) -> std::optional<std::string> {
    const auto token = declared.token(name);
    if (!token) return std::nullopt;
    const VariableDeclaration* v = declared.variable(*token);
    std::string shown;
    if (is_packed_variable(v)) {
      const auto word = model::packed_value(text);
      if (!word) return std::nullopt;
      shown = word_text(v, *word);
    } else {
      const auto real = model::double_value(text);
      if (!real) return std::nullopt;
      shown = double_text(*real);
    }
    return declared.token_name(*token) + " " + shown;
  };
  // The word count must match exactly: a set line with a fourth word fits no branch and comes back
  // untouched, spacing included.
  if (w.size() == 3 && w[0] == "set") {
    if (const auto named = variable(w[1], w[2])) return "set " + *named;
  } else if (w.size() == 4 && w[0] == "expect" && w[1] == "variable") {
    if (const auto named = variable(w[2], w[3])) return "expect variable " + *named;
  } else if (w.size() == 4 && w[0] == "expect" && w[1] == "event") {
    const auto id = declared.event_id(w[2]);
    const auto value = model::packed_value(w[3]);
    if (id && value) return "expect event " + declared.event_name(*id) + " " + event_value_text(declared, *id, *value);
  }
  return unchanged;
}

}  // namespace gaugehost
