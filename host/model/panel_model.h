// The parts of the panel host that are plain C++: how a scenario line splits
// into words, how the element tree is walked, which mouse area a click hits,
// which host variables are packed integers, and the transcript both hosts
// print. gaugehost (emulated CPU) and winehost (a real Windows loader) compile
// these same files, so the two hosts cannot drift apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gaugehost::model {

// Splits a scenario line into words; "quoted text" is one word (without its
// quotes), in which \" is a quote mark, \\ a backslash and \xHH the byte HH.
// Throws std::runtime_error for an unterminated quote or an unknown escape.
std::vector<std::string> split_words(const std::string& line);

// A scenario line as transcripts print it: without surrounding blanks.
std::string trim_line(const std::string& line);

// How the host reads the module's element records while it walks the tree.
class TreeReader {
 public:
  virtual ~TreeReader() = default;
  // Throws when [address, address+length) is not inside the module image.
  virtual void check(uint32_t address, uint32_t length, const std::string& what) const = 0;
  virtual uint32_t word(uint32_t address) const = 0;
  [[noreturn]] virtual void fail(const std::string& message) const = 0;
  // Whether an element record of a known kind lies at `address`; says
  // where a child list that lacks its closing null pointer runs on into data.
  virtual bool holds_element(uint32_t address) const = 0;
  // Called once per element, in tree order, before its child list is read:
  // the host reads and checks the record here. `index` counts from 0.
  virtual void visit(size_t index, uint32_t address, int depth, std::optional<size_t> parent) = 0;
  // How errors name the index-th element (visited already).
  virtual std::string describe(size_t index) const = 0;
};

// Visits the element tree in the order the host calls callbacks and draws:
// depth first, parents before children, children in list order. Rejects
// cycles, more than 256 elements, more than 16 levels, and child lists with no
// closing null pointer (none within 64 entries, an entry that is no element,
// or a list running on into another).
void walk_element_tree(uint32_t root, TreeReader& reader);

// A click hits the first child area in list order whose box holds the point:
// columns x … x+width-1, rows y … y+height-1. The module chooses the box, so
// its far edges are summed in 64 bits, where no 32-bit box overflows.
template <typename Area>
bool area_holds(const Area& a, int64_t px, int64_t py) {
  const int64_t x = a.x, y = a.y;
  return px >= x && px < x + a.width && py >= y && py < y + a.height;
}
constexpr uint32_t kChildArea = 2;
template <typename Area>
std::optional<size_t> hit_area(const std::vector<Area>& areas, int64_t x, int64_t y) {
  for (size_t i = 0; i < areas.size(); ++i)
    if (areas[i].kind == kChildArea && area_holds(areas[i], x, y)) return i;
  return std::nullopt;
}

// A word as the transcript prints it: "m+0x1A30" for an address inside the
// module image (so transcripts agree at any base), else "0x1200".
std::string transcript_word(uint32_t value, uint32_t base, uint32_t image_size);

// A host call as the transcript prints it: "install_mouse_areas(m+0x3100,
// m+0x2F00, host_record+0x4)". Words pointing at the record the host hands the
// root at install are named after it, as the two hosts place it differently;
// the words that are numbers (the install and generate arguments, an event's
// id and value) are printed as numbers wherever they point.
std::string transcript_call(const std::string& operation, const std::vector<uint32_t>& args, uint32_t base,
                            uint32_t image_size, uint32_t host_record);

// An element callback as the transcript prints it: "source callback of
// element 3 -> 2" (element numbered from 1 in tree order; a result that is not
// a whole number is printed as its bits, so both hosts print it alike).
std::string transcript_callback(const std::string& which, size_t element_index, double result);

// What one scenario line did, as both hosts print it.
struct TranscriptStep {
  std::string line;                                 // the scenario line, trimmed
  // In the order they happened: "call install_elements(m+0x3000, 0x0)" for a
  // host service the module called, "source callback of element 3 -> 2" for
  // a callback the host made.
  std::vector<std::string> calls;
  bool clicked = false;
  std::optional<size_t> area;                       // 1-based, in the module's list
  bool refreshed = false;
  std::vector<std::string> texts;                   // every text window, tree order
  std::vector<std::string> frames;                  // every knob, tree order ("none" when not a frame)
  std::vector<uint32_t> flags;                      // draw_flags of every element after the frame
};
// "> LINE" followed by one indented line per call and result.
std::string format_step(const TranscriptStep& step);
// The line of the step both hosts print after a scenario that held, for the
// host closing: module_deinit, then FreeLibrary (the module's detach).
inline constexpr const char* kUnloadStep = "unload";

}  // namespace gaugehost::model
