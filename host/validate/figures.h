// How the checks measure and round their figures.
#pragma once

#include <chrono>
#include <cmath>

namespace gaugehost::validate {

using clock = std::chrono::steady_clock;

inline double ms_since(clock::time_point start) {
  return std::chrono::duration<double, std::milli>(clock::now() - start).count();
}

inline double rounded(double value, int places = 2) {
  const double scale = std::pow(10.0, places);
  return std::round(value * scale) / scale;
}

}  // namespace gaugehost::validate
