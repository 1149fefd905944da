/*
 * Builds the shared 256-colour table once, on first use, and looks colours up in it. Entries are
 * packed as 0x00RRGGBB. index_of demands an exact match and throws without one, while nearest
 * settles for the closest entry that its PaletteChoice permits.
 */
#include "palette.h"

#include <stdexcept>

namespace art {
namespace {

constexpr int kFineRampTop = 0xF0;  // greys 0..kFineRampTop in steps of one

uint32_t pack(Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b); }
Rgb unpack(uint32_t v) { return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

std::array<uint32_t, 256> build_palette() {
  std::array<uint32_t, 256> p{};
  size_t i = 0;
  for (int level = 0; level <= kFineRampTop; ++level) p[i++] = pack(grey(level));
  // Seven more greys, 242 to 254.
  for (int level = kFineRampTop + 2; level < 0xFF; level += 2) p[i++] = pack(grey(level));
  p[i++] = pack(colour::kWhite);
  for (int step = 1; step <= kBandBlueSteps; ++step) {
    auto mix = [step](uint8_t from, uint8_t to) {
      // Adding half the divisor rounds to nearest: one step of six from 10 to 20 is (50 + 20 + 3)
      // / 6 = 12, where plain division gives 11.
      return uint8_t((from * (kBandBlueSteps - step) + to * step + kBandBlueSteps / 2) / kBandBlueSteps);
    };
    const Rgb a = colour::kBand, b = colour::kBandBlue;
    p[i++] = pack(Rgb{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)});
  }
  p[i++] = pack(colour::kLampGreen);
  // The ramps, white and lamp green take 241 + 7 + 1 + 1 = 250 entries, so the blend must supply
  // exactly six. Changing any one part means rebalancing the others.
  if (i != p.size()) throw std::logic_error("palette layout does not fill 256 entries");
  return p;
}

}  // namespace

const std::array<uint32_t, 256>& palette() {
  static const std::array<uint32_t, 256> table = build_palette();
  return table;
}

uint8_t index_of(Rgb c) {
  const auto& p = palette();
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i] == pack(c)) return uint8_t(i);
  throw std::logic_error("colour not in the shared palette");
}

uint8_t nearest(Rgb c, PaletteChoice choice) {
  const auto& p = palette();
  int best = -1;
  long best_distance = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Rgb e = unpack(p[i]);
    if (i == kBlackIndex) continue;
    // The limit applies to greys only; tinted entries stay eligible however dark.
    if (e.r == e.g && e.g == e.b && e.r < choice.darkest_grey) continue;
    const long dr = long(c.r) - e.r, dg = long(c.g) - e.g, db = long(c.b) - e.b;
    const long d = dr * dr + dg * dg + db * db;
    // The strict comparison gives ties to the lower index: between greys 240 and 242, a grey of
    // 241 goes to 240.
    if (best < 0 || d < best_distance) {
      best = int(i);
      best_distance = d;
    }
  }
  return uint8_t(best);
}

}  // namespace art
