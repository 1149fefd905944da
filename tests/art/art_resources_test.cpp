// The same picture facts, checked on the bitmap resources inside the built
// modules: what the host actually loads.
#include <gtest/gtest.h>

#include <string>

#include "image/pe_image.h"
#include "picture_facts.h"

namespace {

using namespace picture_facts;
using gaugehost::Dib;
using gaugehost::PeImage;

// The standard Windows resource type number for bitmaps, RT_BITMAP.
constexpr uint32_t kBitmap = 2;

PeImage load(const std::string& file) { return gaugehost::parse_pe(gaugehost::read_file(ZARN_DIST_DIR "/" + file)); }

// A missing resource records a failure without stopping the test and yields an empty Dib, so the
// caller goes on to its own checks, where the size tests fail as well. Language 1033 is US
// English.
Dib bitmap(const PeImage& image, uint32_t id) {
  const gaugehost::ResourceEntry* entry = image.find_resource(kBitmap, id);
  if (!entry) {
    ADD_FAILURE() << "no bitmap resource " << id;
    return {};
  }
  EXPECT_EQ(entry->language, 1033u) << id;
  return gaugehost::parse_dib(image.resource_data(*entry));
}

TEST(ArtResources, TransponderBitmapsShowThePanel) {
  PeImage image = load("Zarn.transponder.gau");
  Dib background = bitmap(image, 4096);
  EXPECT_TRUE(has_panel_form(background, 490, 130));
  EXPECT_TRUE(has_required_colours(background.palette));
  EXPECT_TRUE(transponder_background_facts(background));
  // Frame ids step by three: frame 0 is 8192, frame 1 is 8195 and frame 7 is 8213. The two ids
  // looked up after the loop, 8216 and 8219, continue the same series.
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE("knob frame " + std::to_string(k));
    Dib frame = bitmap(image, uint32_t(8192 + 3 * k));
    EXPECT_TRUE(has_panel_form(frame, 32, 31));
    EXPECT_EQ(frame.palette, background.palette);
    EXPECT_TRUE(transponder_knob_facts(frame, k));
  }
  EXPECT_EQ(image.find_resource(kBitmap, 8216), nullptr);  // frames 8 and 9 do not exist
  EXPECT_EQ(image.find_resource(kBitmap, 8219), nullptr);
}

TEST(ArtResources, RadioBitmapsShowThePanelAndShareTheTransponderPalette) {
  PeImage image = load("Zarn.radio.gau");
  Dib background = bitmap(image, 4096);
  Dib lamp = bitmap(image, 12288);
  EXPECT_TRUE(has_panel_form(background, 300, 300));
  EXPECT_TRUE(has_panel_form(lamp, 28, 34));
  EXPECT_TRUE(radio_lamp_facts(lamp));
  EXPECT_EQ(lamp.palette, background.palette);
  // Compares palettes across two modules, entry by entry and in order, so a reordered table fails
  // even when it holds the same colours.
  EXPECT_EQ(bitmap(load("Zarn.transponder.gau"), 4096).palette, background.palette);
  std::vector<Dib> frames;
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE("knob frame " + std::to_string(k));
    frames.push_back(bitmap(image, uint32_t(8192 + 3 * k)));
    EXPECT_TRUE(has_panel_form(frames.back(), 30, 30));
    EXPECT_EQ(frames.back().palette, background.palette);
    EXPECT_TRUE(radio_knob_facts(frames.back(), k));
  }
  // A slot looks the same after half a turn: frame 1 at 36 degrees must equal frame 6 at 216.
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(same_picture(frames[size_t(k)], frames[size_t(k + 5)])) << k;
  // The panel has knob frame 1 painted into it, so that frame serves as the reference.
  EXPECT_TRUE(radio_background_facts(background, frames[1]));
}

}  // namespace
