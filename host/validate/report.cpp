/*
 * Renders one Report in three forms: text lines for a terminal, a JSON object and JUnit XML. The
 * three take their totals from Report::count, which goes through the entries anew at each call, so
 * no separate tally has to be kept in step. Text from outside goes into the XML through xml(),
 * which leans on utf8_sequence to keep whole characters together.
 */
#include "validate/report.h"

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace gaugehost::validate {

using json = nlohmann::ordered_json;

namespace {

// The length of the UTF-8 sequence starting at `at`, or 0 when none does.
size_t utf8_sequence(const std::string& text, size_t at) {
  // The lead byte's top bits give the length: 0xC3 shifted right by 5 is 0x6, so two bytes. A
  // continuation byte such as 0x80 matches no pattern and gives 0.
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the text's end counts as none, which also keeps the loop below inside
  // the string.
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[at + k]) >> 6) != 0x2) return 0;
  return length;
}

// Text as XML character data or an attribute's value: the five special
// characters as entities, and what XML 1.0 cannot hold (control characters
// other than tab and line breaks, bytes that are not UTF-8) as '?'.
std::string xml(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const size_t length = utf8_sequence(text, at);
      // A bad byte costs one '?' and one step, so reading picks up again at the very next byte and
      // a valid character after it is kept.
      out += length ? text.substr(at, length) : "?";
      at += length ? length : 1;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': case '\n': out += c; break;
      default: out += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    ++at;
  }
  return out;
}

std::string seconds_text(double seconds) {
  // snprintf cuts off at the buffer's size; 1.5 becomes "1.500".
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string indent(size_t n) { return std::string(n, ' '); }

}  // namespace

size_t Report::count(Verdict::Kind kind) const {
  size_t n = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const Entry& e : entries) n += e.verdict.kind == kind;
  return n;
}

bool Report::gauge_passes() const {
  return count(Verdict::Kind::fail) == 0 && count(Verdict::Kind::error) == 0 && count(Verdict::Kind::pass) > 0;
}

void print_entry(std::ostream& out, const Report::Entry& entry) {
  const Verdict& v = entry.verdict;
  // 16 columns, a space, 7 columns and a space make 25, the indent used below, so details line up
  // under the reason. A check name longer than 16 characters would push its own line out of step.
  out << std::left << std::setw(16) << entry.check << " " << std::setw(7) << kind_word(v.kind) << " " << v.why << "\n";
  for (const std::string& line : v.details) out << indent(25) << line << "\n";
  if (v.kind == Verdict::Kind::fail || v.kind == Verdict::Kind::error) {
    if (v.seed) out << indent(25) << "seed: " << *v.seed << "\n";
    // An error's replay is left out here; only a failure is shown with a command.
    if (v.replay && v.kind == Verdict::Kind::fail) out << indent(25) << "replay: " << v.replay->command() << "\n";
  }
  // Checks can run for minutes, so each entry is pushed out as soon as it is printed instead of
  // waiting in the buffer.
  out.flush();
}

void print_summary(std::ostream& out, const Report& report) {
  const size_t passed = report.count(Verdict::Kind::pass), failed = report.count(Verdict::Kind::fail),
               skipped = report.count(Verdict::Kind::skipped), errors = report.count(Verdict::Kind::error);
  const size_t ran = report.entries.size();
  out << "summary: " << std::fixed << std::setprecision(1) << ran << (ran == 1 ? " check: " : " checks: ") << passed
      << " passed, " << failed << " failed, " << skipped << " skipped";
  if (errors) out << ", " << errors << (errors == 1 ? " validator error" : " validator errors");
  out << " in " << report.seconds << " s";
  // With a failure or an error neither ending is added, since the counts already tell. The second
  // ending is for a run of skipped checks alone, or of none.
  if (report.gauge_passes()) out << "; the gauge passes";
  else if (passed == 0 && failed == 0 && errors == 0) out << "; nothing was checked, so the gauge does not pass";
  out << "\n";
  for (const Report::Entry& e : report.entries) {
    const Verdict& v = e.verdict;
    // A failure without a replay repeats its reason, so each failed check has a line here.
    if (v.kind == Verdict::Kind::fail)
      out << "  " << e.check << ": " << (v.replay ? "replay: " + v.replay->command() : v.why) << "\n";
    if (v.kind == Verdict::Kind::error) out << "  " << e.check << ": the validator's own error: " << v.why << "\n";
  }
}

json report_json(const Report& report) {
  json out = {{"module", report.module}, {"level", report.level}, {"seed", report.seed}};
  json checks = json::array();
  for (const Report::Entry& e : report.entries) {
    json entry = {{"check", e.check}};
    // The verdict's own keys are merged in after "check", and the ordered JSON type keeps them in
    // that order.
    entry.update(e.verdict.to_json());
    // Indexing creates "figures" when the verdict brought none. Times are rounded to hundredths:
    // 1.234 becomes 1.23.
    entry["figures"]["check_seconds"] = std::round(e.seconds * 100) / 100;
    checks.push_back(entry);
  }
  out["checks"] = checks;
  out["summary"] = {
      {"passed", report.count(Verdict::Kind::pass)},     {"failed", report.count(Verdict::Kind::fail)},
      {"skipped", report.count(Verdict::Kind::skipped)}, {"errors", report.count(Verdict::Kind::error)},
      {"gauge_passes", report.gauge_passes()},           {"seconds", std::round(report.seconds * 100) / 100}};
  return out;
}

std::string report_junit(const Report& report) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
  // taken. A module "dir/clock.gau" ends up as "clock".
  std::string name = report.module.substr(report.module.find_last_of('/') + 1);
  // The size test keeps a file called just ".gau" from ending up with an empty name.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gau") == 0) name.resize(name.size() - 4);
  // There is a single suite, so the outer and the inner element carry the same totals.
  const std::string counts = " tests=\"" + std::to_string(report.entries.size()) + "\" failures=\"" +
                             std::to_string(report.count(Verdict::Kind::fail)) + "\" errors=\"" +
                             std::to_string(report.count(Verdict::Kind::error)) + "\" skipped=\"" +
                             std::to_string(report.count(Verdict::Kind::skipped)) + "\" time=\"" +
                             seconds_text(report.seconds) + "\"";
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<testsuites name=\"gaugehost validate\"" << counts << ">\n";
  out << indent(2) << "<testsuite name=\"" << xml("gaugehost validate " + name) << "\"" << counts << ">\n";
  out << indent(4) << "<properties>\n";
  // The first pair spells out its type so that the list's element type can be deduced; the other
  // two follow it. The keys are written unescaped because they are plain literals here.
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"module", report.module},
                                   {"level", std::to_string(report.level)},
                                   {"seed", std::to_string(report.seed)}})
    out << indent(6) << "<property name=\"" << key << "\" value=\"" << xml(value) << "\"/>\n";
  out << indent(4) << "</properties>\n";
  for (const Report::Entry& e : report.entries) {
    const Verdict& v = e.verdict;
    out << indent(4) << "<testcase classname=\"" << xml("gaugehost.validate." + name) << "\" name=\"" << xml(e.check)
        << "\" time=\"" << seconds_text(e.seconds) << "\"";
    std::string body;
    for (const std::string& line : v.details) body += line + "\n";
    if (v.seed) body += "seed: " + std::to_string(*v.seed) + "\n";
    if (v.replay) body += "replay: " + v.replay->command() + "\n";
    // The testcase tag is still open at this point: each case must first write its ">", and the
    // closing tag after the switch relies on that. A skipped check gives only its reason, and body
    // is dropped.
    switch (v.kind) {
      case Verdict::Kind::pass:
        // The reason comes first because a pass has no message attribute to carry it.
        out << ">\n" << indent(6) << "<system-out>" << xml(body.empty() ? v.why : v.why + "\n" + body)
            << "</system-out>\n";
        break;
      case Verdict::Kind::fail:
        out << ">\n" << indent(6) << "<failure message=\"" << xml(v.why) << "\" type=\"FAIL\">" << xml(body)
            << "</failure>\n";
        break;
      case Verdict::Kind::error:
        out << ">\n" << indent(6) << "<error message=\"" << xml("the validator's own error: " + v.why)
            << "\" type=\"validator error\">" << xml(body) << "</error>\n";
        break;
      case Verdict::Kind::skipped:
        out << ">\n" << indent(6) << "<skipped message=\"" << xml(v.why) << "\"/>\n";
        break;
    }
    out << indent(4) << "</testcase>\n";
  }
  out << indent(2) << "</testsuite>\n";
  out << "</testsuites>\n";
  return out.str();
}

}  // namespace gaugehost::validate
