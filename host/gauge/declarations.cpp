/*
 * Keeps the names, numbers and types of variables and events, and reads them from a JSON file
 * beside the module or from command-line options. Both sources refuse entries that contradict each
 * other within the same source, while merge lets entries of one set replace those of another. An
 * event may say which variable it sets by name, and that name becomes a token only when resolve
 * runs, after the variables are in place. Lookups go both ways between names and numbers, and a
 * name that is not found can be turned into a message with a suggestion or advice.
 */
#include "gauge/declarations.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "gauge/names.h"

namespace gaugehost {

using nlohmann::json;

namespace {

// A number written as 0x...: listings show it the same way.
bool written_in_hex(std::string_view number) { return number.size() > 2 && number[0] == '0' && (number[1] | 0x20) == 'x'; }

// Keeps both key and name unique in the list. One new item can displace two old ones: adding 77
// named B to a list of 77 named A and 78 named B leaves the new entry alone. The item is moved in
// last, since the erase step still compares against it, and it goes to the end even when it
// replaces an earlier one.
template <typename Declaration, typename Key>
void replace_or_add(std::vector<Declaration>& list, Declaration item, Key key) {
  std::erase_if(list, [&](const Declaration& d) { return key(d) == key(item) || d.name == item.name; });
  list.push_back(std::move(item));
}

// One entry of "variables" or "events": checks its keys and reads its fields.
class Entry {
 public:
  // Keeps a reference to the JSON value, which must outlive the entry. `where` opens each message,
  // as in "FILE: variable 2". An unknown key is refused, so a misspelt optional key is reported
  // instead of being silently ignored.
  Entry(const json& value, std::string where, std::initializer_list<const char*> keys) : value_(value), where_(std::move(where)) {
    if (!value.is_object()) fail("is not an object");
    for (const auto& [key, _] : value.items())
      if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; }))
        fail("has an unknown key \"" + key + "\"");
  }
  // Always throws, and other methods count on it: number() reads its optional straight after a
  // call that would have reported it empty.
  [[noreturn]] void fail(const std::string& problem) const { throw DeclarationError(where_ + " " + problem); }
  bool has(const char* key) const { return value_.contains(key); }
  // An optional key that is absent gives "", the same as one written as an empty string, so
  // callers cannot tell the two apart.
  std::string string_field(const char* key, bool required) const {
    if (!has(key)) {
      if (required) fail("lacks \"" + std::string(key) + "\"");
      return "";
    }
    const json& v = value_.at(key);
    if (!v.is_string()) fail("has a \"" + std::string(key) + "\" that is not a string: " + v.dump());
    return v.get<std::string>();
  }
  std::string name() const {
    std::string name = string_field("name", true);
    if (!is_name(name)) fail("has a bad name \"" + name + "\" (letters, digits and _, not starting with a digit)");
    return name;
  }
  uint32_t number(const char* key) const {
    if (!has(key)) fail("lacks \"" + std::string(key) + "\"");
    const json& v = value_.at(key);
    std::optional<uint32_t> n;
    // The parser stores non-negative whole numbers as unsigned, so -1 and 5.0 are refused here.
    // The comparison is made in 64 bits before narrowing; otherwise 4294967296 would wrap to 0.
    if (v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX) n = uint32_t(v.get<uint64_t>());
    if (v.is_string()) n = parse_word(v.get<std::string>());
    if (!n) fail("has a bad \"" + std::string(key) + "\" " + v.dump() + " (a number from 0 to 0xFFFFFFFF, or \"0x...\")");
    return *n;
  }
  // Call it after number() for the same key, which has reported a missing one; at() would throw an
  // error of the JSON library that lacks the entry's place.
  bool in_hex(const char* key) const {
    const json& v = value_.at(key);
    return v.is_string() && written_in_hex(v.get<std::string>());
  }

 private:
  const json& value_;
  std::string where_;
};

// `fail` is expected to throw, as the one passed by parse_declarations does. The return after it
// satisfies the compiler.
VariableType parse_type(std::string_view text, const std::function<void(const std::string&)>& fail) {
  if (text == "packed") return VariableType::packed;
  if (text == "double") return VariableType::real;
  fail("has a bad type \"" + std::string(text) + "\" (packed or double)");
  return VariableType::real;
}

// "kind", "lowest" and "highest" of a variable entry, checked against its type.
void read_kind_and_range(const json& value, const Entry& entry, VariableDeclaration& v) {
  // Needs v.type to be set already, because the kind is checked against it.
  if (entry.has("kind")) {
    const std::string kind = entry.string_field("kind", true);
    const std::string kinds = " (integer or digits for a packed variable, double for a double one)";
    if (kind == "integer") v.kind = ValueKind::integer;
    else if (kind == "digits") v.kind = ValueKind::digits;
    else if (kind == "double") v.kind = ValueKind::real;
    else entry.fail("has a bad kind \"" + kind + "\"" + kinds);
    // Both sides must say double or neither: a packed variable of kind "double" gives true against
    // false and is refused, and so is a double variable of kind "digits".
    if ((v.kind == ValueKind::real) != (v.type == VariableType::real))
      entry.fail("is of type " + type_name(v.type) + " but of kind " + kind + kinds);
  }
  // A range is optional but must come whole, so a lone end is an error and not a range open on one
  // side.
  if (!entry.has("lowest") && !entry.has("highest")) return;
  if (!entry.has("lowest") || !entry.has("highest"))
    entry.fail("has one end of a range: give both \"lowest\" and \"highest\"");
  if (v.kind == ValueKind::unstated) entry.fail("has a range but no \"kind\" (integer, digits or double)");
  // Reads one end of the range and checks it against the kind, which sets both the limits and
  // whether fractions are allowed. A double holds every 32-bit whole number exactly, so one type
  // serves all kinds.
  auto end = [&](const char* key) {
    const json& n = value.at(key);
    // The 0 only keeps get() from throwing on a string or the like; such a value still fails the
    // check below, as it is neither whole nor a number.
    const double x = n.is_number() ? n.get<double>() : 0;
    const bool whole = n.is_number_integer();
    // Integer limits span both the signed and the unsigned reading of 32 bits, so -1 and
    // 4294967295 are both accepted. A whole number must be written as one: 1.0 is refused for
    // integer and digits.
    const bool fits = v.kind == ValueKind::integer ? whole && x >= -2147483648.0 && x <= 4294967295.0
                      : v.kind == ValueKind::digits ? whole && x >= 0 && x <= 99999999
                                                    : n.is_number() && std::isfinite(x);
    if (!fits)
      entry.fail("has a bad \"" + std::string(key) + "\" " + n.dump() +
                 (v.kind == ValueKind::integer ? " (a whole number from -2147483648 to 4294967295)"
                  : v.kind == ValueKind::digits ? " (a whole number from 0 to 99999999, as its digits read)"
                                                : " (a finite number)"));
    return x;
  };
  v.range = ValueRange{end("lowest"), end("highest")};
  // Equal ends are allowed and make a range of a single value.
  if (v.range->lowest > v.range->highest) entry.fail("has a \"lowest\" above its \"highest\"");
}

const json& list_in(const json& root, const char* key, const std::string& source) {
  // Static, because the function returns a reference that must stay valid after it returns. A
  // missing list thus reads as an empty one.
  static const json empty = json::array();
  if (!root.contains(key)) return empty;
  const json& list = root.at(key);
  if (!list.is_array()) throw DeclarationError(source + ": \"" + key + "\" is not a list");
  return list;
}

std::string line_and_column(std::string_view text, size_t byte) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

// Names start with a letter or '_' and hold letters, digits and '_', so a
// name never reads as a number.
bool is_name(std::string_view text) {
  // The casts matter because the character tests are undefined for negative values, which a plain
  // char can hold for bytes above 127.
  if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Gives the same words parse_type accepts, so messages use the spelling of the declaration file.
std::string type_name(VariableType type) { return type == VariableType::packed ? "packed" : "double"; }

std::string kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::integer: return "integer";
    case ValueKind::digits: return "digits";
    case ValueKind::real: return "double";
    case ValueKind::unstated: break;
  }
  return "";
}

void Declarations::declare(VariableDeclaration variable) {
  replace_or_add(variables_, std::move(variable), [](const VariableDeclaration& v) { return v.token; });
}

void Declarations::declare(EventDeclaration event) {
  replace_or_add(events_, std::move(event), [](const EventDeclaration& e) { return e.id; });
}

// Entries of `over` win by number or by name, and replace the whole entry: a meaning, kind or
// range given only in the old one is not carried across.
void Declarations::merge(const Declarations& over) {
  for (const VariableDeclaration& v : over.variables_) declare(v);
  for (const EventDeclaration& e : over.events_) declare(e);
}

void Declarations::resolve(const std::string& source) {
  for (EventDeclaration& e : events_) {
    // Events that already have a token, or set nothing, are passed over, so a further call after a
    // merge looks up just the ones still open.
    if (e.sets || e.sets_name.empty()) continue;
    auto found = std::find_if(variables_.begin(), variables_.end(),
                              [&](const VariableDeclaration& v) { return v.name == e.sets_name; });
    // A declared name is tried first, then a plain number. With TOKEN_ADF declared as 77, both
    // "TOKEN_ADF" and "77" give 77, and the number works even when no variable declares it.
    if (found != variables_.end()) {
      e.sets = found->token;
    } else if (auto number = parse_word(e.sets_name)) {
      e.sets = *number;
    } else {
      throw DeclarationError(source + ": " + e.name + " sets \"" + e.sets_name + "\", which no variable declares");
    }
  }
}

// The pointer leads into the list and is good only until the next declare or merge, which may move
// or erase entries. Null means the token is not declared.
const VariableDeclaration* Declarations::variable(uint32_t token) const {
  for (const VariableDeclaration& v : variables_)
    if (v.token == token) return &v;
  return nullptr;
}

const EventDeclaration* Declarations::event(uint32_t id) const {
  for (const EventDeclaration& e : events_)
    if (e.id == id) return &e;
  return nullptr;
}

// Accepts any readable number, declared or not, so a result does not prove that a declaration
// exists. Empty means the text is neither a declared name nor a number.
std::optional<uint32_t> Declarations::token(std::string_view name_or_number) const {
  for (const VariableDeclaration& v : variables_)
    if (v.name == name_or_number) return v.token;
  return parse_word(name_or_number);
}

std::optional<uint32_t> Declarations::event_id(std::string_view name_or_number) const {
  for (const EventDeclaration& e : events_)
    if (e.name == name_or_number) return e.id;
  return parse_word(name_or_number);
}

// Falls back to the decimal number for an undeclared token, where event_name falls back to hex.
std::string Declarations::token_name(uint32_t token) const {
  const VariableDeclaration* v = variable(token);
  return v ? v->name : std::to_string(token);
}

std::string Declarations::event_name(uint32_t id) const {
  const EventDeclaration* e = event(id);
  return e ? e->name : hex(id);
}

// Repeats the notation the declaration was written in: a token given as "0x4D" shows in hex, one
// given as 77 in decimal. An undeclared token shows in decimal.
std::string Declarations::token_number(uint32_t token) const {
  const VariableDeclaration* v = variable(token);
  return v && v->token_in_hex ? hex(token) : std::to_string(token);
}

std::string Declarations::event_number(uint32_t id) const {
  const EventDeclaration* e = event(id);
  // Undeclared events show in hex, the opposite of undeclared tokens, which is why the test for
  // null is joined with "or" here.
  return !e || e->id_in_hex ? hex(id) : std::to_string(id);
}

namespace {

// Edits (insertions, deletions, substitutions) from a to b, counted up to a
// small limit; names are short, so the table is small.
size_t edit_distance(std::string_view a, std::string_view b) {
  // One row stands in for the full table: before pass i, row[j] holds the distance from the first
  // i - 1 characters of a to the first j of b. For "AB" and "AC" the row goes from 0 1 2 to 1 0 1
  // and then 2 1 1, so the distance is 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, because the next column needs the previous pass's value as
      // its diagonal.
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " (did you mean TOKEN_ADF_FREQUENCY?)" for the declared name closest to
// `name`: one a few edits away, or one that begins with it or it with one.
template <typename List>
std::string did_you_mean(std::string_view name, const List& declared) {
  // The distance takes time in proportion to the product of both lengths, so overlong names get no
  // suggestion and are not offered as one.
  constexpr size_t kMaxNameLength = 256;
  if (name.size() > kMaxNameLength) return "";
  std::string best;
  size_t best_distance = SIZE_MAX;
  for (const auto& d : declared) {
    if (d.name.size() > kMaxNameLength) continue;
    const std::string_view other = d.name;
    const size_t distance = edit_distance(name, other);
    // Catches shortened or extended names that are many edits apart, such as TOKEN_ADF for
    // TOKEN_ADF_FREQUENCY, 10 edits away. Below 4 characters a shared beginning says too little.
    const bool prefix = name.size() >= 4 && (other.starts_with(name) || name.starts_with(other));
    // The allowance grows with the name: 2 edits up to 14 characters, 4 for one of 20. A prefix
    // match still competes by distance, and on a tie the name declared first stays.
    if ((distance <= std::max<size_t>(2, name.size() / 5) || prefix) && distance < best_distance) {
      best = d.name;
      best_distance = distance;
    }
  }
  return best.empty() ? "" : " (did you mean " + best + "?)";
}

}  // namespace

// Only builds the message; throwing is up to the caller. Text that could not be a name gets no
// advice on declaring it, since a declaration would refuse it. `declared` may be null, which
// merely drops the suggestion.
std::string undeclared_variable(std::string_view name, const std::string& file, const Declarations* declared) {
  const std::string n(name);
  if (!is_name(name)) return "unknown variable token \"" + n + "\"";
  const std::string close = declared ? did_you_mean(name, declared->variables()) : "";
  if (!close.empty()) return "unknown variable \"" + n + "\"" + close;
  return "unknown variable \"" + n + "\": nothing declares it; declare it in " + file +
         " beside the module or with --variable TOKEN=packed:" + n + " (or =double:" + n + ")";
}

// Works as undeclared_variable does, but searches the events and advises the --event option.
std::string undeclared_event(std::string_view name, const std::string& file, const Declarations* declared) {
  const std::string n(name);
  if (!is_name(name)) return "unknown event \"" + n + "\"";
  const std::string close = declared ? did_you_mean(name, declared->events()) : "";
  if (!close.empty()) return "unknown event \"" + n + "\"" + close;
  return "unknown event \"" + n + "\": nothing declares it; declare it in " + file +
         " beside the module or with --event ID=" + n;
}

Declarations parse_declarations(std::string_view text, const std::string& source) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    throw DeclarationError(source + ": not valid JSON at " + line_and_column(text, e.byte));
  }
  if (!root.is_object()) throw DeclarationError(source + ": the declaration is not a JSON object");
  for (const auto& [key, _] : root.items())
    if (key != "variables" && key != "events")
      throw DeclarationError(source + ": unknown key \"" + key + "\" (variables, events)");

  Declarations out;
  const json& variables = list_in(root, "variables", source);
  for (size_t i = 0; i < variables.size(); ++i) {
    // Entries are numbered from 1 in messages, so the first one is "variable 1".
    Entry entry(variables[i], source + ": variable " + std::to_string(i + 1),
                {"name", "token", "type", "meaning", "kind", "lowest", "highest"});
    VariableDeclaration v;
    v.name = entry.name();
    v.token = entry.number("token");
    v.token_in_hex = entry.in_hex("token");
    v.type = parse_type(entry.string_field("type", true), [&](const std::string& p) { entry.fail(p); });
    v.meaning = entry.string_field("meaning", false);
    // Comes after the type is read, because kind and range are checked against it.
    read_kind_and_range(variables[i], entry, v);
    // Both duplicate checks must come before declare, which would silently replace the earlier
    // entry. Variables and events are checked separately, so a variable and an event may share a
    // name.
    if (out.variable(v.token)) entry.fail("declares token " + std::to_string(v.token) + " a second time");
    if (std::any_of(out.variables().begin(), out.variables().end(), [&](const auto& d) { return d.name == v.name; }))
      entry.fail("declares the name " + v.name + " a second time");
    out.declare(std::move(v));
  }
  const json& events = list_in(root, "events", source);
  for (size_t i = 0; i < events.size(); ++i) {
    Entry entry(events[i], source + ": event " + std::to_string(i + 1), {"name", "id", "sets", "meaning"});
    EventDeclaration e;
    e.name = entry.name();
    e.id = entry.number("id");
    e.id_in_hex = entry.in_hex("id");
    e.sets_name = entry.string_field("sets", false);
    e.meaning = entry.string_field("meaning", false);
    if (out.event(e.id)) entry.fail("declares event " + hex(e.id) + " a second time");
    if (std::any_of(out.events().begin(), out.events().end(), [&](const auto& d) { return d.name == e.name; }))
      entry.fail("declares the name " + e.name + " a second time");
    out.declare(std::move(e));
  }
  // Runs after both lists are read, so an event can name any variable of the file; one that is
  // neither declared nor a number is an error.
  out.resolve(source);
  return out;
}

// Appends to the full file name and keeps its ending: adf.gau has its declarations in
// adf.gau.json.
std::string declaration_path(const std::string& module_path) { return module_path + ".json"; }

Declarations read_declarations_beside(const std::string& module_path) {
  std::string path = declaration_path(module_path);
  std::error_code error;
  // No file means no declarations, which is not an error. The error_code form returns false
  // instead of throwing when the path cannot be examined, so that case also counts as no file.
  if (!std::filesystem::exists(path, error)) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Catches a file that exists but cannot be opened. An empty file passes, because copying nothing
  // marks `text` as failed and not `in`; the JSON parser then refuses it.
  if (!in) throw DeclarationError(path + ": cannot read the declaration file");
  return parse_declarations(text.str(), path);
}

VariableDeclaration parse_variable_option(std::string_view text) {
  // Returns the exception for the caller to throw, so each exit is visible where it happens.
  auto bad = [&](const std::string& problem) {
    return DeclarationError("--variable " + std::string(text) + ": " + problem +
                            " (wants TOKEN=TYPE:NAME, e.g. 77=packed:TOKEN_ADF or 77=double:TOKEN_ADF)");
  };
  size_t eq = text.find('='), colon = text.find(':');
  // The first "=" and the first ":" split the text, and must come in that order. In
  // "0x4D=packed:TOKEN_ADF" they are at 4 and 11, which gives token 77, noted as written in hex,
  // type packed and name TOKEN_ADF.
  if (eq == std::string_view::npos || colon == std::string_view::npos || colon < eq) throw bad("not of that form");
  VariableDeclaration v;
  auto token = parse_word(text.substr(0, eq));
  if (!token) throw bad("\"" + std::string(text.substr(0, eq)) + "\" is not a token number");
  v.token = *token;
  v.token_in_hex = written_in_hex(text.substr(0, eq));
  std::string_view type = text.substr(eq + 1, colon - eq - 1);
  if (type == "packed") v.type = VariableType::packed;
  else if (type == "double") v.type = VariableType::real;
  else throw bad("the type \"" + std::string(type) + "\" is neither packed nor double");
  v.name = text.substr(colon + 1);
  if (!is_name(v.name)) throw bad("\"" + v.name + "\" is not a name");
  return v;
}

EventDeclaration parse_event_option(std::string_view text) {
  auto bad = [&](const std::string& problem) {
    return DeclarationError("--event " + std::string(text) + ": " + problem +
                            " (wants ID=NAME or ID=NAME:sets=VARIABLE, e.g. 0x1FA01=EVENT_ADF_SET:sets=TOKEN_ADF)");
  };
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) throw bad("not of that form");
  EventDeclaration e;
  auto id = parse_word(text.substr(0, eq));
  if (!id) throw bad("\"" + std::string(text.substr(0, eq)) + "\" is not an event number");
  e.id = *id;
  e.id_in_hex = written_in_hex(text.substr(0, eq));
  std::string_view rest = text.substr(eq + 1);
  size_t colon = rest.find(':');
  // Without a colon the position is npos, and substr then takes all that is left as the name.
  e.name = rest.substr(0, colon);
  if (!is_name(e.name)) throw bad("\"" + e.name + "\" is not a name");
  if (colon != std::string_view::npos) {
    std::string_view sets = rest.substr(colon + 1);
    // A size of 5 means "sets=" with nothing after it, which is refused like any other ending.
    if (sets.substr(0, 5) != "sets=" || sets.size() == 5) throw bad("what follows the name is not sets=VARIABLE");
    // Kept as text and not checked here, since it may be a name or a number; resolve decides and
    // fills in the token.
    e.sets_name = sets.substr(5);
  }
  return e;
}

Declarations declarations_from_options(const std::vector<std::string>& variables,
                                       const std::vector<std::string>& events) {
  // Each option replaces an entry of the declaration file, but two options
  // for one token, id or name contradict each other: refused, not replaced.
  Declarations out;
  for (const std::string& v : variables) {
    VariableDeclaration declared = parse_variable_option(v);
    // Looks through the options accepted so far before adding this one. When token and name both
    // clash, the message names the token.
    for (const VariableDeclaration& earlier : out.variables())
      if (earlier.token == declared.token || earlier.name == declared.name)
        throw DeclarationError("--variable " + v + " and an earlier --variable both declare " +
                               (earlier.token == declared.token ? "token " + std::to_string(declared.token)
                                                                : "the name " + declared.name));
    out.declare(std::move(declared));
  }
  for (const std::string& e : events) {
    EventDeclaration declared = parse_event_option(e);
    for (const EventDeclaration& earlier : out.events())
      if (earlier.id == declared.id || earlier.name == declared.name)
        throw DeclarationError("--event " + e + " and an earlier --event both declare " +
                               (earlier.id == declared.id ? "event " + hex(declared.id) : "the name " + declared.name));
    out.declare(std::move(declared));
  }
  // Returned without a call to resolve, so the events still hold the names they set; those
  // variables may be declared in a file this function does not see.
  return out;
}

}  // namespace gaugehost
