// A gauge's host variables and events, each declared once in its layout
// header with its name, number, type and meaning:
//
//   DECLARE_VARIABLE(TOKEN_ADF_FREQUENCY, 0x7A01, PACKED, "the ADF frequency in kHz");
//   DECLARE_EVENT(EVENT_ADF_SET, 0x1FA10, TOKEN_ADF_FREQUENCY, "sets the ADF frequency");
//
// Each line makes one constant of that name, which the layout's controls
// (panel_controls.h) name; the build writes the gauge's host declaration
// (NAME.gau.json, which gaugehost reads) from the same constants, with each
// number spelt as it is written here (hex stays hex). Plain data only: the
// art generator, a native program, includes this too.
#pragma once

#include <stdint.h>

// How the host hands the variable to the module: PACKED, a 32-bit integer in
// the low word of the value slot; NUMBER, a double.
enum class VariableType : uint8_t { PACKED, NUMBER };

struct Variable {
  const char* name;     // as the host declaration and every gaugehost message name it
  uint32_t token;       // the host's number for it
  VariableType type;
  const char* meaning;  // free text, for `gaugehost info` and the live page
  const char* written;  // the token as written in the declaration
};

// An event the module sends (or the host sends itself, for a lamp's area).
// When it `sets` a variable, the host stores the value sent in it.
struct Event {
  const char* name;
  uint32_t id;
  const Variable* sets;  // or nullptr
  const char* meaning;
  const char* written;
};

inline constexpr const Variable* NO_VARIABLE = nullptr;

#define DECLARE_VARIABLE(NAME, TOKEN, TYPE, MEANING) \
  inline constexpr Variable NAME = {#NAME, TOKEN, VariableType::TYPE, MEANING, #TOKEN}

// SETS is a variable declared above, or NO_VARIABLE.
#define DECLARE_EVENT(NAME, ID, SETS, MEANING) \
  inline constexpr Event NAME = {#NAME, ID, declared_variable(SETS), MEANING, #ID}

constexpr const Variable* declared_variable(const Variable& variable) { return &variable; }
constexpr const Variable* declared_variable(const Variable* variable) { return variable; }
