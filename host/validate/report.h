// The report of one validation: each check's verdict as a line (with the
// failure's details and replay under it), the summary, and the same as JSON
// and as JUnit XML, the form CI systems read test results in.
#pragma once

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <string>
#include <vector>

#include "validate/verdict.h"

namespace gaugehost::validate {

struct Report {
  std::string module;
  int level = 0;
  uint64_t seed = 0;
  struct Entry {
    std::string check;
    Verdict verdict;
    double seconds = 0;
  };
  std::vector<Entry> entries;
  double seconds = 0;

  size_t count(Verdict::Kind kind) const;
  // Nothing failed, the validator made no error, and at least one check
  // passed: a run in which every check was skipped checked nothing.
  bool gauge_passes() const;
};

// One check's line, with its details, seed and replay under a failure.
void print_entry(std::ostream& out, const Report::Entry& entry);
// "summary: ..." and each failure's replay.
void print_summary(std::ostream& out, const Report& report);
nlohmann::ordered_json report_json(const Report& report);
// One test suite of one test case per check: a FAIL is a <failure> with its
// line as the message and its details and replay command as the text, a
// validator's error an <error>, a skipped check <skipped>.
std::string report_junit(const Report& report);

}  // namespace gaugehost::validate
