/*
 * Plays scenarios in child processes and cuts failing ones down. play sends a session's result
 * back from its child as JSON and rebuilds it as a Played in the parent. shrink works on the lines
 * scenario_lines yields, joins each candidate back into text, asks playable whether the host could
 * read it, and leaves the judgement to the caller's fails function. Simplified values come from
 * simpler, which only proposes forms and plays nothing.
 */
#include "validate/session.h"

#include <nlohmann/json.hpp>

#include <sstream>

#include "image/printable.h"
#include "model/panel_model.h"
#include "model/scenario_reader.h"
#include "validate/child.h"

namespace gaugehost::validate {

using json = nlohmann::ordered_json;

// The lambda runs in the child, so its streams and notes exist only there; whatever the caller
// needs must go into answer.
Played play(Gauge& gauge, const std::string& scenario, bool transcript, const AfterStep& after_step, bool unload) {
  ChildOutcome child = in_child([&] {
    // Clears what earlier calls left, so the figure covers this session alone.
    gauge.machine().reset_largest_call();
    std::istringstream script(scenario);
    std::ostringstream out, err;
    ScenarioOptions options;
    options.transcript = transcript;
    json notes = json::array();
    if (after_step)
      options.after_step = [&](const model::ScenarioStep& step) {
        // Empty notes are dropped, so a quiet step leaves no trace.
        if (std::string note = after_step(gauge, step); !note.empty()) notes.push_back(std::move(note));
      };
    ScenarioStop stop;
    json answer = json::object();
    if (run_scenario(gauge, script, "session", options, out, err, &stop) != 0) {
      answer["line"] = stop.line;
      answer["problem"] = stop.message;
      answer["failure"] = (stop.fault ? Failure::of_fault(*stop.fault, gauge.base(), gauge.image().size_of_image)
                                      : Failure::of_message(stop.message))
                              .to_json();
    } else if (unload) {
      // The session's figure is stored before the reset. Its presence in answer then decides below
      // that the second reading goes to unload_largest_call; without an unload, or after a stop,
      // the only reading is the session's.
      answer["largest_call"] = gauge.machine().largest_call_instructions();
      gauge.machine().reset_largest_call();
      try {
        unload_gauge(gauge, transcript, out);
      } catch (const GuestFault& e) {
        answer["problem"] = "module fault while unloading: " + printable(e.what());
        answer["failure"] = Failure::of_fault(e, gauge.base(), gauge.image().size_of_image).to_json();
      }
    }
    // The lines' longest call, and the unload's apart: the entry routine's
    // work at detach is the module's load and unload, not the session's.
    (answer.contains("largest_call") ? answer["unload_largest_call"] : answer["largest_call"]) =
        gauge.machine().largest_call_instructions();
    answer["transcript"] = out.str();
    answer["notes"] = notes;
    return answer.dump();
  });
  Played played;
  if (!child.finished) {
    // The child ended without answering, so its reason stands in for both the problem and the
    // failure.
    played.problem = child.why;
    played.failure = Failure::of_message(child.why);
    return played;
  }
  try {
    const json answer = json::parse(child.answer);
    played.largest_call = answer.at("largest_call").get<uint64_t>();
    // Missing when no unload was played, hence the default of 0.
    played.unload_largest_call = answer.value("unload_largest_call", uint64_t(0));
    played.transcript = answer.at("transcript").get<std::string>();
    played.notes = answer.at("notes").get<std::vector<std::string>>();
    if (answer.contains("failure")) {
      played.failure = Failure::from_json(answer.at("failure"));
      played.problem = answer.at("problem").get<std::string>();
      if (answer.contains("line")) played.line = answer.at("line").get<int>();
    }
    played.ok = !played.failure;
  } catch (const std::exception& e) {
    played.problem = std::string("the session's process sent an answer that cannot be read: ") + e.what();
    played.failure = Failure::of_message(played.problem);
  }
  return played;
}

std::vector<std::string> scenario_lines(const std::string& scenario) {
  std::vector<std::string> lines;
  std::istringstream in(scenario);
  for (std::string line; std::getline(in, line);) {
    // Trimming comes first, so an indented '#' line counts as a comment too. As blank and comment
    // lines go, an index here need not match a line number in the text.
    line = model::trim_line(line);
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

bool playable(const std::vector<std::string>& lines) {
  // The text is only read, never played, so this needs no gauge and no child.
  std::istringstream text(joined_lines(lines));
  return !model::read_scenario(text).refusal;
}

namespace {

// Simpler forms of one line, simplest first; none for a line that is as
// simple as it gets.
std::vector<std::string> simpler(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  std::vector<std::string> forms;
  // The second word is dropped, leaving the bare command.
  if (words.size() == 2 && (words[0] == "install" || words[0] == "generate")) forms.push_back(words[0]);
  if (words.size() == 2 && words[0] == "stack-alignment" && words[1] != "0") forms.push_back("stack-alignment 0");
  if (words.size() == 3 && words[0] == "set") {
    const std::string& value = words[2];
    const std::string head = "set " + words[1] + " ";
    if (value != "0") forms.push_back(head + "0");
    // A hexadecimal value with one non-zero digit fewer, highest first.
    if (value.rfind("0x", 0) == 0 && value.size() > 2 && value.size() <= 10) {
      const uint32_t word = uint32_t(std::stoul(value.substr(2), nullptr, 16));
      for (int shift = 28; shift >= 0; shift -= 4) {
        if (!((word >> shift) & 0xF)) continue;
        const uint32_t fewer = word & ~(0xFu << shift);
        // Clearing the only non-zero digit gives 0, which was offered above.
        if (fewer == 0) continue;
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", unsigned(fewer));
        forms.push_back(head + text);
      }
    } else if (value != "0" && value != "1") {
      forms.push_back(head + "1");
    }
  }
  return forms;
}

}  // namespace

Shrunk shrink(std::vector<std::string> lines, bool moved,
              const std::function<bool(const std::string& scenario, bool moved)>& fails, size_t max_plays) {
  Shrunk result;
  // A candidate is played only when the host could play it: dropping an
  // install leaves the lines after it to a gauge that is not installed, and
  // their failure would be the scenario's, not the module's.
  auto still_fails = [&](const std::vector<std::string>& candidate, bool at_moved) {
    // Once the plays are used up each candidate is turned down, so the loops below run out and the
    // smallest lines found so far are kept. Refused candidates do not count towards the limit.
    if (result.plays >= max_plays) return false;
    if (!playable(candidate)) {
      ++result.refused;
      return false;
    }
    ++result.plays;
    return fails(joined_lines(candidate), at_moved);
  };
  // Delta debugging: drop chunks, halves first, then ever smaller, down to single lines.
  for (size_t chunks = 2; lines.size() >= 2;) {
    bool dropped = false;
    // Rounded up so that the chunks cover all lines: 10 lines in 4 chunks give sizes 3, 3, 3 and
    // 1.
    const size_t size = (lines.size() + chunks - 1) / chunks;
    for (size_t from = 0; from < lines.size(); from += size) {
      std::vector<std::string> rest(lines.begin(), lines.begin() + long(from));
      rest.insert(rest.end(), lines.begin() + long(std::min(from + size, lines.size())), lines.end());
      if (!rest.empty() && still_fails(rest, moved)) {
        lines = std::move(rest);
        // One chunk fewer keeps the chunk size about the same: 8 lines in 4 chunks, less one
        // chunk, are 6 lines in 3, still 2 each.
        chunks = std::max<size_t>(chunks - 1, 2);
        dropped = true;
        break;
      }
    }
    if (dropped) continue;
    // Chunks were single lines already and none could go, so smaller ones do not exist.
    if (chunks >= lines.size()) break;
    chunks = std::min(chunks * 2, lines.size());
  }
  // Single lines once more (a value simplified below may free one), then values.
  for (bool changed = true; changed;) {
    changed = false;
    // The size test keeps at least one line.
    for (size_t i = 0; i < lines.size() && lines.size() > 1; ++i) {
      std::vector<std::string> rest = lines;
      rest.erase(rest.begin() + long(i));
      if (still_fails(rest, moved)) {
        lines = std::move(rest);
        changed = true;
        // The next line has moved into place i and must be tried too. At i = 0 this wraps round,
        // and the loop's ++i brings it back to 0.
        --i;
      }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      for (const std::string& form : simpler(lines[i])) {
        std::vector<std::string> candidate = lines;
        candidate[i] = form;
        if (still_fails(candidate, moved)) {
          lines = std::move(candidate);
          changed = true;
          // The remaining forms belong to the old line; the new one is simplified further in the
          // next round, which follows because changed is set.
          break;
        }
      }
    }
  }
  // The ordinary base is tried last, on the final lines, so that the moved base is reported only
  // when it is needed or no plays are left.
  if (moved && still_fails(lines, false)) moved = false;
  result.lines = std::move(lines);
  result.moved = moved;
  return result;
}

}  // namespace gaugehost::validate
