// What the gauges' bitmaps must show, as checks over a Dib. They apply equally
// to the generated bitmap files and to the bitmap resources inside the built
// modules. Each returns success or a message naming the first broken facts.
//
// Coordinates are pixels from the top-left corner; colours are 0x00RRGGBB.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/pe_image.h"

namespace picture_facts {

using gaugehost::Dib;

// 8 bits per pixel, BI_RGB, 40-byte header, rows bottom-up, a 256-entry colour
// table declared all used and important, and the given size.
testing::AssertionResult has_panel_form(const Dib& dib, int width, int height);

// The colours the panels are described in: pure black, 0x070707, 0x0F0F0F,
// 0x171717, 0x1F1F1F, 0x272727, every grey 0x5B..0x73, 0xE3E3E3, white, the
// lamp green (67, 255, 67) and a dark blue.
testing::AssertionResult has_required_colours(const std::vector<uint32_t>& palette);

// Transponder panel (490 x 130): no pure black, nothing darker than 0x070707;
// the 0x1F1F1F band over rows 0-15 with its dark-blue lettering, "XPDR" and
// model legend; the 0x0F0F0F body; four 27 x 35 windows of 0x272727; recessed
// sockets and selector with grey caps; numerals 1-4; the broken bottom line.
testing::AssertionResult transponder_background_facts(const Dib& background);

// Transponder knob frame k (32 x 31): exactly 160 pure-black pixels, 40 in each
// corner outside the disc; a grey knob in 0x5B..0x73; a 0xE3E3E3 pointer within
// 2..10 pixels of the centre whose mass lies k * 45 degrees clockwise from up.
testing::AssertionResult transponder_knob_facts(const Dib& frame, int k);

// Two pictures of one size that differ only within `radius` of their centre.
testing::AssertionResult differ_only_near_centre(const Dib& a, const Dib& b, double radius);

// Pixel-for-pixel equality of two pictures (size and colours).
testing::AssertionResult same_picture(const Dib& a, const Dib& b);

// Radio knob frame k (30 x 30): 146..160 pure-black pixels, all outside the
// disc; the knob in greys only; its slot k * 36 degrees clockwise from upright
// (as a line: k and k + 5 look alike).
testing::AssertionResult radio_knob_facts(const Dib& frame, int k);

// Radio lamp (28 x 34): pure black except the green (67, 255, 67) square at
// columns 13-15, rows 9-11.
testing::AssertionResult radio_lamp_facts(const Dib& lamp);

// Radio panel (300 x 300): 0x171717 face with pure black only beyond its two
// rounded top corners and in at most a few pixels of the painted knob; the
// empty dark recess; "CHAN" over its window with a painted digit; the 0x070707
// discs; five 17 x 21 windows with lighter right and bottom edges; the 3 x 3
// decimal point; knob frame 1 painted at (31, 136); the dark lamp centre;
// the "UHF" letters.
testing::AssertionResult radio_background_facts(const Dib& background, const Dib& knob_frame_1);

}  // namespace picture_facts
