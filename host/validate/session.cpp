#include "validate/session.h"

#include <regex>
#include <sstream>

#include "play/scenario.h"
#include "model/panel_model.h"
#include "validate/child.h"

namespace gaugehost::validate {

namespace {

// The child's answer: "STATUS LARGEST PROBLEM_SIZE\nPROBLEM" then the transcript.
std::string encode(int status, uint64_t largest, const std::string& problem, const std::string& transcript) {
  return std::to_string(status) + " " + std::to_string(largest) + " " + std::to_string(problem.size()) + "\n" +
         problem + transcript;
}

bool decode(const std::string& answer, Played& played) {
  std::istringstream in(answer);
  int status = -1;
  uint64_t largest = 0;
  size_t size = 0;
  if (!(in >> status >> largest >> size) || in.get() != '\n') return false;
  const size_t at = size_t(in.tellg());
  if (at > answer.size() || answer.size() - at < size) return false;
  played.ok = status == 0;
  played.largest_call = largest;
  played.problem = answer.substr(at, size);
  while (!played.problem.empty() && played.problem.back() == '\n') played.problem.pop_back();
  played.transcript = answer.substr(at + size);
  return true;
}

}  // namespace

std::string signature(const std::string& problem) {
  static const std::regex line_number("^[^:]*:[0-9]+: "), hexadecimal("0x[0-9A-Fa-f]+");
  return std::regex_replace(std::regex_replace(problem, line_number, ""), hexadecimal, "0x?");
}

Played play(Gauge& gauge, const std::string& scenario, bool transcript) {
  ChildOutcome child = in_child([&] {
    std::istringstream script(scenario);
    std::ostringstream out, err;
    ScenarioOptions options;
    options.transcript = transcript;
    const int status = run_scenario(gauge, script, "session", options, out, err);
    return encode(status == 0 && err.str().empty() ? 0 : 1, gauge.machine().largest_call_instructions(), err.str(),
                  out.str());
  });
  Played played;
  if (!child.finished) {
    played.problem = child.why;
  } else if (!decode(child.answer, played)) {
    played.ok = false;
    played.problem = "the session's process sent an answer that cannot be read";
  }
  if (!played.ok && played.problem.empty()) played.problem = "the session failed without saying why";
  played.signature = played.ok ? "" : signature(played.problem);
  return played;
}

std::vector<std::string> scenario_lines(const std::string& scenario) {
  std::vector<std::string> lines;
  std::istringstream in(scenario);
  for (std::string line; std::getline(in, line);) {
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

namespace {

// Simpler forms of one line, simplest first; none for a line that is as
// simple as it gets.
std::vector<std::string> simpler(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  std::vector<std::string> forms;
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
              const std::function<bool(const std::string& scenario, bool moved)>& fails, size_t max_tries) {
  Shrunk result;
  auto still_fails = [&](const std::vector<std::string>& candidate, bool at_moved) {
    if (result.tries >= max_tries) return false;
    ++result.tries;
    return fails(joined_lines(candidate), at_moved);
  };
  // Delta debugging: drop chunks, halves first, then ever smaller, down to single lines.
  for (size_t chunks = 2; lines.size() >= 2;) {
    bool dropped = false;
    const size_t size = (lines.size() + chunks - 1) / chunks;
    for (size_t from = 0; from < lines.size(); from += size) {
      std::vector<std::string> rest(lines.begin(), lines.begin() + long(from));
      rest.insert(rest.end(), lines.begin() + long(std::min(from + size, lines.size())), lines.end());
      if (!rest.empty() && still_fails(rest, moved)) {
        lines = std::move(rest);
        chunks = std::max<size_t>(chunks - 1, 2);
        dropped = true;
        break;
      }
    }
    if (dropped) continue;
    if (chunks >= lines.size()) break;
    chunks = std::min(chunks * 2, lines.size());
  }
  // Single lines once more (a value simplified below may free one), then values.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < lines.size() && lines.size() > 1; ++i) {
      std::vector<std::string> rest = lines;
      rest.erase(rest.begin() + long(i));
      if (still_fails(rest, moved)) {
        lines = std::move(rest);
        changed = true;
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
          break;
        }
      }
    }
  }
  if (moved && still_fails(lines, false)) moved = false;
  result.lines = std::move(lines);
  result.moved = moved;
  return result;
}

}  // namespace gaugehost::validate
