// What the host knows about the variables and events a gauge uses: their
// names, and how each variable is stored. The host hard-codes none of them;
// a gauge declares them in a file beside its module (for DIR/NAME.gau,
// DIR/NAME.gau.json), and the command line adds or replaces declarations:
//
//   {
//     "variables": [
//       {"name": "TOKEN_TRANSPONDER_CODE", "token": 38, "type": "packed",
//        "meaning": "the squawk code: four octal digits, one per 4-bit group"}
//     ],
//     "events": [
//       {"name": "EVENT_TRANSPONDER_SET", "id": "0x100B3", "sets": "TOKEN_TRANSPONDER_CODE",
//        "meaning": "sets the squawk code to the value sent"}
//     ]
//   }
//
// A "packed" variable is a 32-bit integer the host writes into the low four
// bytes of a SourceVariable's value; a "double" one is written as a double.
// A variable may also say what its value means, and the range the gauge
// shows (gaugehost validate draws its values from there):
//
//   {"name": "TOKEN_ALTITUDE", "token": 77, "type": "packed",
//    "kind": "integer", "lowest": 0, "highest": 50000}
//
// "kind" is "integer" (the number itself) or "digits" (one decimal digit per
// 4-bit group: 1750 held as 0x1750) for a packed variable, "double" for a
// double one; "lowest" and "highest" come together, with a kind, and give
// the range as the value reads (for digits, 190 and 1750, not 0x190).
// An event that "sets" a variable has the host store the event's value in it.
// Numbers may be written as JSON numbers or as "0x..." strings.
//
// This library needs neither the emulated CPU nor the renderer, so the
// scenario reader can use it on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gaugehost {

// A declaration that cannot be used, in one line naming where it came from.
struct DeclarationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class VariableType { packed, real };
std::string type_name(VariableType type);  // "packed" or "double"

// What a variable's value means, when its declaration says so.
enum class ValueKind { unstated, integer, digits, real };
std::string kind_name(ValueKind kind);  // "integer", "digits", "double"; "" when unstated

// The values the gauge shows, both ends included, as the value reads.
struct ValueRange {
  double lowest = 0, highest = 0;
};

struct VariableDeclaration {
  uint32_t token = 0;
  bool token_in_hex = false;  // declared as "0x..."; listings show it so
  std::string name;
  VariableType type = VariableType::real;
  std::string meaning;  // free text, may be empty
  ValueKind kind = ValueKind::unstated;
  std::optional<ValueRange> range = std::nullopt;  // only with a kind
};

struct EventDeclaration {
  uint32_t id = 0;
  bool id_in_hex = true;  // declared as "0x..." (or not declared); listings show it so
  std::string name;
  std::optional<uint32_t> sets;  // the token of the variable the event sets
  std::string sets_name;         // as written, until resolve() finds its token
  std::string meaning;
};

class Declarations {
 public:
  // Adds a declaration; one with the same token (id) or the same name as an
  // earlier one replaces it.
  void declare(VariableDeclaration variable);
  void declare(EventDeclaration event);
  // Lays `over` on top of these: its declarations win.
  void merge(const Declarations& over);
  // Finds the token of every event's "sets" written by name; throws
  // DeclarationError naming `source` when a name is not declared.
  void resolve(const std::string& source);

  const VariableDeclaration* variable(uint32_t token) const;
  const EventDeclaration* event(uint32_t id) const;
  const std::vector<VariableDeclaration>& variables() const { return variables_; }
  const std::vector<EventDeclaration>& events() const { return events_; }

  // A declared name or a number (decimal or 0x-hex); nullopt otherwise.
  std::optional<uint32_t> token(std::string_view name_or_number) const;
  std::optional<uint32_t> event_id(std::string_view name_or_number) const;
  // The declared name, else the number: tokens in decimal, events in hex.
  std::string token_name(uint32_t token) const;
  std::string event_name(uint32_t id) const;
  // The number as it was declared (0x7A01 stays 0x7A01); undeclared tokens
  // in decimal, undeclared events in hex.
  std::string token_number(uint32_t token) const;
  std::string event_number(uint32_t id) const;

 private:
  std::vector<VariableDeclaration> variables_;
  std::vector<EventDeclaration> events_;
};

// What to say of a name that nothing declares, with how to declare it:
// unknown variable "TOKEN_X": nothing declares it; declare it in FILE beside
// the module or with --variable TOKEN=packed:TOKEN_X (or =double:TOKEN_X).
// `file` is the module's declaration file. Text that cannot be a name gets
// no such advice: unknown variable token "1.5x". Given the declarations, a
// name close to a declared one gets that name instead:
// unknown variable "TOKEN_ADF_FREQ" (did you mean TOKEN_ADF_FREQUENCY?).
std::string undeclared_variable(std::string_view name, const std::string& file,
                                const Declarations* declared = nullptr);
// Whether `text` can be a declared name: letters, digits and _, not starting
// with a digit.
bool is_name(std::string_view text);
std::string undeclared_event(std::string_view name, const std::string& file,
                             const Declarations* declared = nullptr);

// Reads a declaration file's text; `source` names it in errors.
Declarations parse_declarations(std::string_view json_text, const std::string& source);
// The declaration file of a module: MODULE.json beside MODULE (e.g. X.gau.json).
std::string declaration_path(const std::string& module_path);
// The module's declaration file when there is one, else no declarations.
Declarations read_declarations_beside(const std::string& module_path);

// Command-line declarations:
//   --variable TOKEN=TYPE:NAME           77=packed:TOKEN_ADF, 0x4D=double:TOKEN_ADF_LAMP
//   --event ID=NAME[:sets=VARIABLE]      0x1FA01=EVENT_ADF_SET:sets=TOKEN_ADF
// Throw DeclarationError with the expected form.
VariableDeclaration parse_variable_option(std::string_view text);
EventDeclaration parse_event_option(std::string_view text);
Declarations declarations_from_options(const std::vector<std::string>& variables,
                                       const std::vector<std::string>& events);

}  // namespace gaugehost
