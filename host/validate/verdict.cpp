/*
 * Turns verdicts into JSON and back, and a replay's words into a line for a shell. The worker's
 * side calls to_json and the runner's side from_json, so the two must agree on every key and on
 * the words kind_word gives. Optional parts are left out when absent, and from_json throws on a
 * record it cannot accept.
 */
#include "validate/verdict.h"

#include <stdexcept>

namespace gaugehost::validate {

using json = nlohmann::ordered_json;

namespace {

// A word as a shell reads it: quoted when it holds anything but plain characters.
std::string shell_word(const std::string& word) {
  // An empty word needs quotes too, or the shell would drop the argument.
  if (!word.empty() &&
      word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=.,/:@%") ==
          std::string::npos)
    return word;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string Replay::command() const {
  std::string text;
  for (const std::string& word : argv) text += (text.empty() ? "" : " ") + shell_word(word);
  return text;
}

// These words are also the stored form: from_json compares against them, case included, so a
// change here needs the same change there.
const char* kind_word(Verdict::Kind kind) {
  switch (kind) {
    case Verdict::Kind::pass: return "pass";
    case Verdict::Kind::fail: return "FAIL";
    case Verdict::Kind::skipped: return "skipped";
    case Verdict::Kind::error: return "ERROR";
  }
  return "ERROR";
}

json Verdict::to_json() const {
  json out = {{"verdict", kind_word(kind)}, {"why", why}, {"figures", figures}};
  if (seed) out["seed"] = *seed;
  if (failure) out["failure"] = failure->to_json();
  // The command is written for readers only; from_json rebuilds the replay from argv, and
  // command() derives the line again.
  if (replay)
    out["replay"] = {
        {"scenario", replay->scenario}, {"command", replay->command()}, {"argv", replay->argv}, {"base", replay->base}};
  if (!details.empty()) out["details"] = details;
  return out;
}

Verdict Verdict::from_json(const json& in) {
  Verdict v;
  const std::string word = in.at("verdict").get<std::string>();
  if (word == "pass") v.kind = Kind::pass;
  else if (word == "FAIL") v.kind = Kind::fail;
  else if (word == "skipped") v.kind = Kind::skipped;
  else if (word == "ERROR") v.kind = Kind::error;
  else throw std::runtime_error("unknown verdict \"" + word + "\"");
  v.why = in.at("why").get<std::string>();
  // at() throws when the key is missing, and the object test refuses a null or a list in its
  // place.
  v.figures = in.at("figures");
  if (!v.figures.is_object()) throw std::runtime_error("figures are not an object");
  if (in.contains("seed")) v.seed = in.at("seed").get<uint64_t>();
  if (in.contains("failure")) v.failure = Failure::from_json(in.at("failure"));
  if (in.contains("replay")) {
    const json& r = in.at("replay");
    v.replay = Replay{.scenario = r.at("scenario").get<std::string>(),
                      .argv = r.at("argv").get<std::vector<std::string>>(),
                      .base = r.at("base").get<uint32_t>()};
    // The replay is run from argv, so a record with no words in it is refused here.
    if (v.replay->argv.empty()) throw std::runtime_error("a replay without a command");
  }
  if (in.contains("details")) v.details = in.at("details").get<std::vector<std::string>>();
  return v;
}

Verdict failed(std::string why) {
  Verdict v;
  v.kind = Verdict::Kind::fail;
  v.why = std::move(why);
  return v;
}

Verdict skipped(std::string why) {
  Verdict v;
  v.kind = Verdict::Kind::skipped;
  v.why = std::move(why);
  return v;
}

}  // namespace gaugehost::validate
