// Random sessions: seeded scenarios that drive a gauge the way a panel host
// and a pilot might, with the host's values drawn from the gauge's declared
// ranges and from the edges. The same seed gives the same session on every
// machine (the generator has its own random numbers, and its only floating
// point is a declared double range's, in IEEE doubles), so a session that
// two hosts play differently can be written out and replayed alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gauge/declarations.h"

namespace gaugehost::generate {

// What the generator must know of a panel: its size, its mouse areas and
// the host variables it reads, with what their declarations say of them.
struct PanelFacts {
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  struct HostVariable {
    uint32_t token = 0;
    bool packed = false;  // a packed 32-bit integer; otherwise a double
    ValueKind kind = ValueKind::unstated;
    std::optional<ValueRange> range = std::nullopt;  // the values the gauge shows, as its declaration gives them
  };
  int width = 0, height = 0;  // the background's size in pixels
  std::vector<Box> areas;     // the child areas, in list order
  std::vector<HostVariable> variables;
};

// A small, fast generator with a fixed algorithm (splitmix64), so a seed
// means the same numbers everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // A number in [0, bound); bound > 0.
  uint32_t below(uint32_t bound) { return uint32_t(next() % bound); }
  bool one_in(uint32_t n) { return below(n) == 0; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(uint32_t(items.size()))];
  }

 private:
  uint64_t state_;
};

// The x87 control words a session runs under: precision 24, 53 and 64 bits,
// each with the four rounding modes, every exception masked.
std::vector<uint16_t> session_control_words();

// Whether a value's significand has at most 24 bits, so that an x87 at
// 24-bit precision holds it as it is (zeros, infinities and NaN do).
bool fits_24_bits(double value);
// The doubles from the edges a session at 24-bit precision sets, as written.
const std::vector<std::string>& edges_of_24_bits();

// The first line of every session: "# session SEED". A file of many
// sessions is split at these lines.
std::string session_marker(uint64_t seed);
// The seed a marker line names; nullopt for any other line.
std::optional<uint64_t> session_seed(const std::string& line);
// The sessions of a file of many, each from its marker line on.
std::vector<std::string> split_sessions(const std::string& text);

// A session of `actions` actions after its first lines, which name the seed,
// the x87 control word and the stack alignment it runs under. It starts with
// an install and then mixes kills and reinstalls, the gauge routines with
// random arguments, host variables set, clicks inside every area, on its
// edges and just past them, between areas and on the panel's own edges
// (never outside it), and refreshes. Each action is one the host's protocol
// allows where the session stands (model/scenario_protocol.h).
//
// A variable's values: for one with a declared range, mostly from the range
// (its ends and their neighbours, the values a knob reaches from those and
// from points spread across it, and values anywhere in it), and otherwise
// from the edges: for a packed variable every digit 0 to 15 in every place,
// words past 16 bits, negative and the ends of what it takes; for a double,
// zeros of both signs, NaN, infinities, the largest and smallest and
// ordinary numbers. At 24-bit precision every value fits 24 bits.
std::string random_session(const PanelFacts& panel, uint64_t seed, size_t actions);

}  // namespace gaugehost::generate
