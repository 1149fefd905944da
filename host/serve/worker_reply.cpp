/*
 * Works through a reply from the outside in: the number of fields, the status, the content type
 * that `what` and the status call for, the body, and last the log entries. The checks answer ""
 * when they pass or a short reason when they do not, and the first reason found goes back to the
 * caller. read_worker_reply() drives the rest; WorkerGauge::read_reply() hands its answer to
 * end_worker() as the detail of Ending::malformed. Nothing is remembered between replies: the
 * number the log must start from comes in with the call.
 */
#include "serve/worker_reply.h"

#include <charconv>

#include "serve/request_body.h"
#include "serve/worker_process.h"

namespace gaugehost {

using nlohmann::json;

namespace {

// A state nests four levels (state, list, entry, value); an action's outcome
// holds one. Anything deeper is not a reply.
constexpr size_t kMaxReplyDepth = 8;

// Eight bytes with no zero among them, so the view made from the literal holds them all.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Log numbers stay below this, the largest the page's script reads exactly.
constexpr uint64_t kLogNumberEnd = uint64_t(1) << 53;

// The parser stores 7 as unsigned, -1 as signed and 7.0 as a float, so only the first of these is
// a count.
bool is_count(const json& value) { return value.is_number_unsigned(); }
// The type is tested first, since get() throws on a value that is no number. 4294967295 passes,
// 4294967296 does not.
bool is_word(const json& value) { return value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFFFFFFu; }
// True of unsigned numbers as well: 3 and -3 pass, 3.5 does not.
bool is_int(const json& value) { return value.is_number_integer(); }

bool is_null_or(const json& value, bool (*check)(const json&)) { return value.is_null() || check(value); }

std::string check_error(const json& error) {
  if (error.is_null()) return "";
  if (!error.is_object()) return "its error is not an object";
  // contains() has to come before []: on a const json, [] with a missing key is undefined
  // behaviour, not an exception.
  for (const char* key : {"message", "during", "kind"})
    if (!error.contains(key) || !error[key].is_string()) return std::string("its error's ") + key + " is not text";
  return "";
}

std::string check_picture(const json& picture) {
  if (picture.is_null()) return "";
  if (!picture.is_object()) return "its picture is not an object";
  if (!picture.contains("version") || !is_count(picture["version"])) return "its picture's version is not a count";
  for (const char* key : {"width", "height", "scale"})
    if (!picture.contains(key) || !is_int(picture[key]))
      return std::string("its picture's ") + key + " is not a number";
  return "";
}

std::string check_variables(const json& variables) {
  if (!variables.is_array()) return "its variables are not a list";
  for (const json& v : variables) {
    if (!v.is_object()) return "a variable is not an object";
    if (!v.contains("token") || !is_word(v["token"])) return "a variable's token is not a 32-bit number";
    if (!v.contains("value") || !(v["value"].is_null() || v["value"].is_number()))
      return "a variable's value is not a number";
    for (const char* key : {"name", "number", "text"})
      if (!v.contains(key) || !v[key].is_string()) return std::string("a variable's ") + key + " is not text";
  }
  return "";
}

// A reply's body where its content type says JSON: an object, and for a
// refusal one that says why.
std::string check_json_body(const ApiReply& reply, const std::string& what, json& parsed) {
  // `parsed` is the caller's WorkerReply::data, so it is filled even when a later check fails.
  // Text that did not parse gives a discarded value, which is_object() refuses.
  parsed = parse_worker_json(reply.body);
  if (!parsed.is_object()) return "its body is not a JSON object";
  // A refusal is held to its reason alone, whatever `what` is: a refused action needs no gauge
  // state.
  if (reply.status != 200) {
    if (!parsed.contains("error") || !parsed["error"].is_string()) return "a refusal that does not say why";
    return "";
  }
  // An empty `what` asks for the state itself, as at the start; an action or the unload wraps the
  // state in "gauge".
  if (what.empty()) return check_state(parsed);
  if (is_action(what) || what == kUnloadRequest) {
    if (!parsed.contains("gauge")) return "an action's outcome without the gauge's state";
    return check_state(parsed["gauge"]);
  }
  return "";
}

// The entries in the worker's numbers: rising from `next` on (a gap is
// entries the worker's log dropped).
std::string read_log(const std::string& text, uint64_t next, std::vector<LogEntry>& log) {
  json entries = parse_worker_json(text);
  if (!entries.is_array()) return "its log entries are not a list";
  for (const json& entry : entries) {
    try {
      // Stored before its number is checked, so after an error `log` may end with the refused
      // entry; read_reply() returns then without using it.
      log.push_back(entry_from_json(entry));
    } catch (const json::exception&) {
      return "a log entry is not one";
    }
    const uint64_t seq = log.back().seq;
    // With `next` at 5, entries 5 and 8 pass and leave it at 9; a second 8 is then refused. The
    // upper bound also keeps seq + 1, here and in read_reply(), from wrapping to 0.
    if (seq < next || seq >= kLogNumberEnd) return "its log entries are out of order";
    next = seq + 1;
  }
  return "";
}

}  // namespace

json parse_worker_json(const std::string& text) {
  // The depth is measured on the text, before the parser builds anything from it: 8 levels are
  // parsed, 9 come back discarded.
  if (json_depth(text, kMaxReplyDepth) > kMaxReplyDepth) return json(json::value_t::discarded);
  // With exceptions turned off, bad JSON gives a discarded value, neither object nor array, so the
  // callers' type tests refuse it.
  return json::parse(text, nullptr, false);
}

std::string check_state(const json& state) {
  if (!state.is_object()) return "its state is not an object";
  for (const char* key : {"file", "name", "status"})
    if (!state.contains(key) || !state[key].is_string()) return std::string("its state's ") + key + " is not text";
  if (state["status"] != "running" && state["status"] != "stopped")
    return "its state's status is neither running nor stopped";
  for (const char* key : {"refreshes", "log_end"})
    if (!state.contains(key) || !is_count(state[key])) return std::string("its state's ") + key + " is not a count";
  // Presence only: the shapes are checked below, where these four can then be indexed without
  // asking again.
  for (const char* key : {"error", "picture", "restart", "variables"})
    if (!state.contains(key)) return std::string("its state has no ") + key;
  if (std::string why = check_error(state["error"]); !why.empty()) return why;
  if (std::string why = check_picture(state["picture"]); !why.empty()) return why;
  const json& restart = state["restart"];
  if (!restart.is_null() && !(restart.is_object() && restart.contains("count") && is_count(restart["count"]) &&
                              restart.contains("why") && restart["why"].is_string()))
    return "its restart is not a count and a reason";
  if (std::string why = check_variables(state["variables"]); !why.empty()) return why;
  for (const char* key : {"texts", "elements", "mouse_areas"})
    if (!state.contains(key) || !state[key].is_array()) return std::string("its state's ") + key + " are not a list";
  if (!state.contains("index") || !is_null_or(state["index"], is_count)) return "its state's index is not a count";
  return "";
}

std::string read_worker_reply(std::vector<std::string>& fields, const std::string& what, uint64_t log_next,
                              WorkerReply& out) {
  if (fields.size() != 4) return "a reply of " + std::to_string(fields.size()) + " fields";
  const std::string& status = fields[0];
  int number = 0;
  auto [end, error] = std::from_chars(status.data(), status.data() + status.size(), number);
  // from_chars() stops at the first character it cannot use, so it must also have reached the end
  // of the field: "200x" is refused, as are "99" and "600".
  if (status.empty() || error != std::errc() || end != status.data() + status.size() || number < 100 || number > 599)
    return "its status is not an HTTP status";
  ApiReply& reply = out.reply;
  reply.status = number;
  reply.content_type = std::move(fields[1]);
  // Moved, not copied: fields[1] and fields[2] are spent from here on, and only fields[3] is still
  // to be read.
  reply.body = std::move(fields[2]);
  // Each answer comes in the one form the worker's side gives it.
  if (what == "picture.png" && reply.status == 200) {
    // compare() stops at the body's end, so a body shorter than the signature is unequal and
    // nothing past it is read.
    if (reply.content_type != "image/png" || reply.body.compare(0, kPngSignature.size(), kPngSignature) != 0)
      return "its picture is not a PNG";
  } else if (what == "scenario" && reply.status == 200) {
    if (reply.content_type != "text/plain; charset=utf-8") return "its scenario is not text";
  } else if (reply.content_type != "application/json") {
    // A picture or scenario whose status is not 200 gets here too: its refusal must be JSON like
    // the others.
    return "its content type is not JSON";
  } else if (std::string why = check_json_body(reply, what, out.data); !why.empty()) {
    return why;
  }
  // Read last, so a reply refused for its body adds nothing to `out.log`.
  return read_log(fields[3], log_next, out.log);
}

}  // namespace gaugehost
