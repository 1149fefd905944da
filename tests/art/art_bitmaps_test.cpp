// The generated bitmap files: their form, the shared palette, the pictures'
// facts, and that the generator writes the same bytes every time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bmp_reader.h"
#include "picture_facts.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using gaugehost::Dib;
using namespace picture_facts;

// One expected picture: its path relative to ZARN_ART_OUT_DIR, which is also its key in the
// fixture's map, and the size that has_panel_form checks.
struct Expected {
  std::string path;
  int width, height;
};

// The fixture loads from this list and the tests loop over it, so a picture added here also
// changes the count of 21 asserted below (3 single pictures, 8 transponder knob frames, 10 radio
// knob frames).
std::vector<Expected> all_bitmaps() {
  std::vector<Expected> list{{"transponder/background.bmp", 490, 130}, {"radio/background.bmp", 300, 300},
                             {"radio/lamp0.bmp", 28, 34}};
  for (int k = 0; k < 8; ++k) list.push_back({"transponder/knob" + std::to_string(k) + ".bmp", 32, 31});
  for (int k = 0; k < 10; ++k) list.push_back({"radio/knob" + std::to_string(k) + ".bmp", 30, 30});
  return list;
}

class ArtBitmaps : public testing::Test {
 protected:
  // Runs once, before the suite's first test. The tests share these pictures, so one that needs a
  // broken picture changes its own copy.
  static void SetUpTestSuite() {
    for (const Expected& e : all_bitmaps()) pictures_[e.path] = art_tests::read_bmp_file(ZARN_ART_OUT_DIR "/" + e.path);
  }
  // at() throws for a path outside all_bitmaps(), where operator[] would quietly add an empty
  // picture to the shared map.
  static const Dib& picture(const std::string& path) { return pictures_.at(path); }
  static const Dib& transponder_knob(int k) { return picture("transponder/knob" + std::to_string(k) + ".bmp"); }
  static const Dib& radio_knob(int k) { return picture("radio/knob" + std::to_string(k) + ".bmp"); }

  static inline std::map<std::string, Dib> pictures_;
};

TEST_F(ArtBitmaps, EveryBitmapHasThePanelFormAndOneSharedPalette) {
  ASSERT_EQ(pictures_.size(), 21u);
  // One palette is checked for the required colours; the loop then holds every other picture to
  // equality with it, which carries that result over to them all.
  const std::vector<uint32_t>& shared = picture("transponder/background.bmp").palette;
  EXPECT_TRUE(has_required_colours(shared));
  for (const Expected& e : all_bitmaps()) {
    SCOPED_TRACE(e.path);
    EXPECT_TRUE(has_panel_form(picture(e.path), e.width, e.height));
    EXPECT_EQ(picture(e.path).palette, shared);
  }
}

TEST_F(ArtBitmaps, TransponderBackground) {
  EXPECT_TRUE(transponder_background_facts(picture("transponder/background.bmp")));
}

TEST_F(ArtBitmaps, TransponderKnobFramesTurnOnlyTheirPointer) {
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    EXPECT_TRUE(transponder_knob_facts(transponder_knob(k), k));
    // Frame 0 is the reference for the fixed part of the knob: outside a radius of 11.5 pixels
    // every frame must match it, so only the middle may turn.
    EXPECT_TRUE(differ_only_near_centre(transponder_knob(0), transponder_knob(k), 11.5));
  }
}

TEST_F(ArtBitmaps, RadioKnobFramesTurnTheSlotAndRepeatAfterHalfATurn) {
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    EXPECT_TRUE(radio_knob_facts(radio_knob(k), k));
    // Five steps of 36 degrees make 180, and a slot turned by 180 degrees looks the same: frame 7
    // is compared with frame 2.
    EXPECT_TRUE(same_picture(radio_knob(k), radio_knob((k + 5) % 10)));
    // Frames 5 to 9 repeat 0 to 4, so only 1 to 4 have to differ from frame 0. Without this, ten
    // identical frames would pass the comparison above.
    if (k > 0 && k < 5) {
      EXPECT_FALSE(same_picture(radio_knob(0), radio_knob(k)));
    }
  }
}

TEST_F(ArtBitmaps, RadioBackgroundAndLamp) {
  // Knob frame 1 is passed along because the background has that frame painted into it.
  EXPECT_TRUE(radio_background_facts(picture("radio/background.bmp"), radio_knob(1)));
  EXPECT_TRUE(radio_lamp_facts(picture("radio/lamp0.bmp")));
}

// The checks are meant for the modules' resources too, so they must catch the
// faults that matter: pictures swapped, a stray see-through pixel, a moved dot.
TEST_F(ArtBitmaps, ChecksRejectBrokenPictures) {
  EXPECT_FALSE(transponder_knob_facts(transponder_knob(3), 2)) << "pointer one step off";
  EXPECT_FALSE(radio_knob_facts(radio_knob(3), 2)) << "slot one step off";

  Dib knob = transponder_knob(0);
  // Pixels are indexed as row * width + column with row 0 at the top, so this is row 15, column 16
  // of a picture 32 wide.
  knob.pixels[size_t(15) * 32 + 16] = 0;  // pure black at the centre
  EXPECT_FALSE(transponder_knob_facts(knob, 0));

  Dib background = picture("transponder/background.bmp");
  background.pixels[size_t(100) * 490 + 20] = 0;  // pure black on the body
  EXPECT_FALSE(transponder_background_facts(background));

  Dib radio = picture("radio/background.bmp");
  radio.pixels[size_t(125) * 300 + 95] = radio.pixels[size_t(121) * 300 + 88];  // window one column too wide
  radio.pixels[size_t(125) * 300 + 104] = radio.pixels[size_t(121) * 300 + 88];
  EXPECT_FALSE(radio_background_facts(radio, radio_knob(1)));

  Dib lamp = picture("radio/lamp0.bmp");
  std::swap(lamp.pixels[size_t(9) * 28 + 13], lamp.pixels[size_t(8) * 28 + 13]);  // dot moved up a row
  EXPECT_FALSE(radio_lamp_facts(lamp));

  Dib form = picture("radio/lamp0.bmp");
  // Only a header field changes here, no pixel: the form check wants the colour table declared as
  // all important, and a zero must not pass for that.
  form.colours_important = 0;
  EXPECT_FALSE(has_panel_form(form, 28, 34));
}

// Every registered gauge (ZARN_ART_GAUGES, its art folders, comma-separated):
// each bitmap its resource lines name is there, in the panel form and the
// shared palette, and no two lines share an id or a file.
TEST(ArtGenerator, EveryRegisteredGaugeGetsTheBitmapsItsResourceLinesName) {
  const std::vector<uint32_t> shared =
      art_tests::read_bmp_file(ZARN_ART_OUT_DIR "/transponder/background.bmp").palette;
  std::istringstream gauges(ZARN_ART_GAUGES);
  for (std::string gauge; std::getline(gauges, gauge, ',');) {
    SCOPED_TRACE(gauge);
    const fs::path folder = fs::path(ZARN_ART_OUT_DIR) / gauge;
    std::ifstream lines(folder / "bitmaps.rc");
    ASSERT_TRUE(lines) << "no bitmaps.rc";
    // A line such as 4096 BITMAP "background.bmp" gives the id in m[1] and the file in m[2]; lines
    // of another shape are skipped. The raw string needs its own delimiter because the pattern
    // itself contains a parenthesis followed by a quote.
    const std::regex bitmap_line(R"re(^(\d+) BITMAP "([^"]+)"$)re");
    std::map<std::string, std::string> files_by_id;
    std::map<std::string, int> uses_of_file;
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, bitmap_line)) continue;
      SCOPED_TRACE(line);
      EXPECT_TRUE(files_by_id.emplace(m[1], m[2]).second) << "id given twice";
      EXPECT_EQ(++uses_of_file[m[2]], 1) << "file given twice";
      const Dib picture = art_tests::read_bmp_file((folder / m[2].str()).string());
      // The resource line states no size, so the picture's own is passed and only the rest of the
      // form is tested.
      EXPECT_TRUE(has_panel_form(picture, picture.width, picture.height));
      EXPECT_EQ(picture.palette, shared);
    }
    // This also fails when no line matched the pattern, a case in which the loop above would check
    // nothing.
    EXPECT_EQ(files_by_id.count("4096"), 1u) << "no background";
  }
}

TEST(ArtGenerator, WritesTheSameBytesEveryRun) {
  const gaugehost::testing::Scratch scratch;
  const fs::path dir = scratch.file("art");
  // Both paths are quoted so that a space in either survives the shell.
  const std::string command = std::string("\"") + ZARN_ART_GENERATOR + "\" \"" + dir.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const Expected& e : all_bitmaps()) {
    SCOPED_TRACE(e.path);
    // Whole files are compared, not parsed pictures, so a difference in a header or in row padding
    // counts too.
    EXPECT_EQ(art_tests::read_bytes((dir / e.path).string()),
              art_tests::read_bytes(std::string(ZARN_ART_OUT_DIR) + "/" + e.path));
  }
}

}  // namespace
