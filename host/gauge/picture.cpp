// What the host draws after a refresh: the root's bitmap as the background,
// then every shown element in tree order, within the drawing bound. Bitmaps
// are decoded from the module's resources once and kept.
#include <algorithm>
#include <set>

#include "gauge/layout.h"
#include "gauge/state.h"

namespace gaugehost {

namespace L = layout;

namespace {

// Bitmap pixels one frame may draw: 16 times the panel's own area (a sound
// panel draws little more than once over), and never more than 16 Mi.
constexpr uint64_t kPanelsPerFrame = 16;
constexpr uint64_t kMaxPixelsPerFrame = uint64_t(16) << 20;

// Kept out of line: inlined into picture(), GCC 12 takes the vector's growth
// for a read of an unset string and warns.
[[gnu::noinline]] void add(Picture& picture, DrawOp op) { picture.ops.push_back(std::move(op)); }

}  // namespace

const Dib* Gauge::bitmap(int32_t id) { return state_->bitmap(id); }

// Results are kept per id, and a missing resource is kept too, as null, so it is looked up only
// once. A bitmap that fails to decode leaves no entry: the exception passes before the store, and
// a later call decodes and throws again. The map owns each Dib; pictures carry only the plain
// pointers handed out here, so an entry must outlive any picture that uses it.
const Dib* Gauge::State::bitmap(int32_t id) {
  auto found = bitmaps.find(id);
  if (found != bitmaps.end()) return found->second.get();
  std::unique_ptr<Dib> dib;
  if (const ResourceEntry* entry = image.find_resource(2, uint32_t(id))) {
    try {
      dib = std::make_unique<Dib>(parse_dib(image.resource_data(*entry)));
    } catch (const LoadError& e) {
      throw LoadError("bitmap " + std::to_string(id) + ": " + e.what());
    }
  }
  return (bitmaps[id] = std::move(dib)).get();
}

std::optional<std::pair<int, int>> Gauge::panel_size() { return state_->panel(); }

// Empty both when the root's bitmap is missing and when it cannot be decoded, so the two layout
// checks below skip their work instead of failing. The height is made positive because a DIB
// stores a negative height for top-down rows.
std::optional<std::pair<int, int>> Gauge::State::panel() {
  try {
    const Dib* background = bitmap(elements[0].bitmap_id);
    if (background) return std::pair{background->width, std::abs(background->height)};
  } catch (const LoadError&) {
    // Drawing says what is wrong with it.
  }
  return std::nullopt;
}

namespace {

// "(490 x 130)"
std::string size_text(std::pair<int, int> size) {
  return "(" + std::to_string(size.first) + " x " + std::to_string(size.second) + ")";
}

// Right and bottom edges are exclusive: on a panel 490 wide, x 480 with width 10 fits (490 <= 490)
// and width 11 does not. The 64-bit parameters keep x + width from overflowing for extreme 32-bit
// record values.
bool inside(std::pair<int, int> panel, int64_t x, int64_t y, int64_t width, int64_t height) {
  return x >= 0 && y >= 0 && x + width <= panel.first && y + height <= panel.second;
}

}  // namespace

void Gauge::State::check_elements_on_panel() {
  const auto size = panel();
  if (!size) return;
  for (size_t i = 0; i < elements.size(); ++i) {
    const ElementInfo& e = elements[i];
    int64_t width = e.width, height = e.height;
    // Only text has a box in its record; other kinds are as large as their bitmap. For an icon
    // that is the bitmap of frame 0, so its later frames are not measured.
    if (e.kind != L::element::kind_string) {
      const Dib* dib = nullptr;
      try {
        dib = bitmap(e.bitmap_id);
      } catch (const LoadError&) {
      }
      if (!dib) continue;
      width = dib->width;
      height = std::abs(int64_t(dib->height));
    }
    if (inside(*size, e.x, e.y, width, height)) continue;
    std::string text = e.label(i) + " reaches outside the panel " + size_text(*size) + ": its " +
                       std::to_string(width) + " x " + std::to_string(height) +
                       " box lies partly or wholly past the edge, and what lies outside is not drawn";
    // The set lives in the state, so repeated checks give the same warning once. insert() copies
    // the text, which leaves it free to be moved afterwards.
    if (layout_warnings.insert(text).second) warn(std::move(text));
  }
}

void Gauge::State::check_areas_on_panel() {
  const auto size = panel();
  if (!size) return;
  for (size_t i = 0; i < areas.size(); ++i) {
    const MouseAreaInfo& a = areas[i];
    // The list also holds the parent and end records, which are passed over here but still count
    // in the numbering: the first child is area 2, as in the messages of read_mouse_areas.
    if (a.kind != L::mouse_area::kind_child || inside(*size, a.x, a.y, a.width, a.height)) continue;
    std::string text = "mouse area " + std::to_string(i + 1) + " (box " + std::to_string(a.x) + "," +
                       std::to_string(a.y) + " " + std::to_string(a.width) + "x" + std::to_string(a.height) +
                       ") reaches outside the panel " + size_text(*size) + ": a click there lies outside the panel";
    if (layout_warnings.insert(text).second) warn(std::move(text));
  }
}

Picture Gauge::picture() {
  const std::vector<ElementInfo>& elements = state_->elements;
  Picture picture;
  const int32_t root_bitmap = elements[0].bitmap_id;
  const Dib* background = bitmap(root_bitmap);
  if (!background)
    throw LoadError("the root element's bitmap " + std::to_string(root_bitmap) + " is not in the module");
  picture.width = background->width;
  picture.height = std::abs(background->height);
  std::set<std::string> reported;
  uint64_t pixels = 0;
  // A 490 x 130 panel has 63,700 pixels and so may draw 1,019,200. The fixed cap of 16,777,216
  // takes over once the panel exceeds 1,048,576 pixels.
  const uint64_t max_pixels =
      std::min(kPanelsPerFrame * uint64_t(std::max(picture.width, 0)) * uint64_t(picture.height), kMaxPixelsPerFrame);
  auto draw = [&](const Dib* dib, int32_t x, int32_t y, bool black_transparent) {
    // Counts the whole bitmap, including what falls outside the panel, and adds before testing so
    // that the draw that crosses the bound is refused. Widening before abs() keeps the lowest
    // 32-bit height valid.
    pixels += uint64_t(std::max(dib->width, 0)) * uint64_t(std::abs(int64_t(dib->height)));
    if (pixels > max_pixels)
      throw std::runtime_error("the frame draws more than " + std::to_string(max_pixels) +
                               " bitmap pixels, 16 times the panel's area (the drawing bound)");
    add(picture, DrawBitmap{dib, x, y, black_transparent});
  };
  auto note = [&](std::string text) {
    // Repeats are dropped within one picture only; the next call starts with an empty set and
    // notes the problem again.
    if (reported.insert(text).second) state_->notes.push_back(std::move(text));
  };
  for (size_t i = 0; i < elements.size(); ++i) {
    const ElementInfo& e = elements[i];
    if (draw_flags_of(i) & L::element::hidden) continue;
    if (e.kind == L::element::kind_static_image) {
      if (const Dib* dib = bitmap(e.bitmap_id)) {
        // The root, at index 0, is drawn opaque as the background; every later static image lets
        // black show through.
        draw(dib, e.x, e.y, i != 0);
      } else {
        note(e.label(i) + ": no bitmap " + std::to_string(e.bitmap_id) + "; nothing drawn");
      }
    } else if (e.kind == L::element::kind_icon) {
      auto frame = frame_of(i);
      if (!frame) continue;
      // Frames of an icon lie three ids apart: base 100 and frame 2 give bitmap 106. The sum is
      // 64-bit so it cannot wrap to some other valid id, and one above INT32_MAX counts as a
      // missing bitmap.
      const int64_t id = int64_t(e.bitmap_id) + 3 * int64_t(*frame);
      const Dib* dib = id <= INT32_MAX ? bitmap(int32_t(id)) : nullptr;
      if (dib) {
        draw(dib, e.x, e.y, true);
      } else {
        note(e.label(i) + ": frame " + std::to_string(*frame) + " has no bitmap (id " + std::to_string(id) +
             "); nothing drawn");
      }
    } else if (e.kind == L::element::kind_string) {
      DrawText text;
      text.x = e.x;
      text.y = e.y;
      text.width = e.width;
      text.height = e.height;
      text.text = text_of(i).value_or("");
      text.font_face = e.font_face;
      text.font_weight = int(e.font_weight);
      text.fore_colour = e.fore_colour;
      text.back_colour = e.back_colour;
      text.format = e.text_format;
      // Text goes to add() directly, not through draw(), so it does not count towards the pixel
      // bound.
      add(picture, std::move(text));
    }
  }
  return picture;
}

}  // namespace gaugehost
