// How the level scales the checks' work and strictness.
#include <algorithm>

#include "validate/checks.h"

namespace gaugehost::validate {

size_t sessions_at(int level) { return size_t(std::clamp(level, 1, 10)) * 200; }

size_t resource_cycles_at(int level) { return size_t(std::clamp(level, 1, 10)) * 10; }

double budget_fraction_at(int level) { return level <= 3 ? 0.5 : level <= 6 ? 0.25 : 0.1; }

uint64_t call_limit(const Context& context) {
  return uint64_t(double(context.load.instruction_budget) * budget_fraction_at(context.options->level));
}

}  // namespace gaugehost::validate
