// The one 256-entry colour table that every bitmap of both gauges carries, and
// the mapping from drawn RGB to its indices.
//
// Layout: indices 0..240 are the greys 0x00..0xF0 in steps of one, so every
// panel tone (0x07, 0x0F, 0x17, 0x1F, 0x27, the knob greys 0x5B..0x73, 0xE3)
// and every antialiased step between them is exact; 241..248 finish the ramp
// to white in steps of two; 249..254 blend the band grey into the dark blue of
// the band lettering, so its antialiased edges stay on the line between the
// two; 255 is the lamp green.
#pragma once

#include <array>
#include <cstdint>

namespace art {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  constexpr bool operator==(const Rgb&) const = default;
};

constexpr Rgb grey(int level) { return Rgb{uint8_t(level), uint8_t(level), uint8_t(level)}; }

// Colours the pictures are drawn with.
namespace colour {
constexpr Rgb kPureBlack = grey(0x00);   // the hosts' see-through colour: knob corners, lamp, radio corners
constexpr Rgb kRecess = grey(0x07);      // inside of sockets and recesses, the radio's discs
constexpr Rgb kBody = grey(0x0F);        // transponder body
constexpr Rgb kRadioPanel = grey(0x17);  // radio face plate
constexpr Rgb kBand = grey(0x1F);        // transponder top band
constexpr Rgb kWindow = grey(0x27);      // digit windows (the floor of a lit window)
constexpr Rgb kWindowLitEdge = grey(0x55);  // the lit right and bottom edge of a window
constexpr Rgb kEdgeShadow = grey(0x0B);  // the shadowed edges of a sunken box
constexpr Rgb kEdgeLit = grey(0x48);     // the lit edges of a sunken box
constexpr Rgb kMidGrey = grey(0x80);     // transponder bottom line
constexpr Rgb kPointer = grey(0xE3);     // knob pointers, decimal point
constexpr Rgb kWhite = grey(0xFF);       // legends
constexpr Rgb kBandBlue = {0x22, 0x2C, 0x6A};  // band lettering, barely readable on kBand
constexpr Rgb kLampGreen = {67, 255, 67};
}  // namespace colour

constexpr int kBandBlueSteps = 6;  // blend steps from kBand to kBandBlue, the last being kBandBlue
constexpr uint8_t kBlackIndex = 0;

// The shared table, entry i as 0x00RRGGBB.
const std::array<uint32_t, 256>& palette();

// Index of an exact palette colour; throws std::logic_error if it is absent.
uint8_t index_of(Rgb c);

// Which entries a mapping may choose. The see-through black is never chosen
// by nearness: pictures place it where their geometry says (see quantize).
struct PaletteChoice {
  int darkest_grey = 1;  // greys below this level are left out (backgrounds use 7)
};

// Nearest allowed entry by squared RGB distance; ties go to the lower index.
uint8_t nearest(Rgb c, PaletteChoice choice);

}  // namespace art
