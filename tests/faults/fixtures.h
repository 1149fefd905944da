// Where the cross build put the fault fixtures: small modules that each
// break one rule.
#pragma once

#include <string>

namespace gaugehost::testing {

inline std::string fixture_path(const std::string& name) {
  return std::string(ZARN_FIXTURE_DIR) + "/fixture." + name + ".gau";
}

}  // namespace gaugehost::testing
