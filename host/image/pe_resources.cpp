// The resource directory: a tree of exactly three levels (type, id, language)
// whose leaves describe the resource bytes. Offsets inside the tree count from
// the directory's start and must stay inside it; each table is visited once,
// so a tree whose entries point back at a table is rejected instead of walked
// again and again. Every entry either opens a new table or ends in a leaf, so
// capping tables and leaves bounds the whole walk.
#include <set>

#include "image/pe_directories.h"

namespace gaugehost::image_detail {

namespace {
namespace table {
constexpr uint32_t size = 16;
constexpr uint32_t named_count = 12, id_count = 14;
}  // namespace table

namespace entry {
constexpr uint32_t size = 8;
constexpr uint32_t name_or_id = 0, target = 4;
constexpr uint32_t is_named = 0x80000000u, is_table = 0x80000000u;
}  // namespace entry

namespace leaf {
constexpr uint32_t size = 16;
constexpr uint32_t data_rva = 0, data_size = 4;
}  // namespace leaf

const char* const level_names[] = {"type", "id", "language"};

class TreeReader {
 public:
  TreeReader(PeImage& pe, const Window& directory, const Window& image)
      : pe_(pe), directory_(directory), image_(image) {}

  // Reads the table at `offset` on `level` (0 type, 1 id, 2 language); `path`
  // holds the numeric keys above it, `named` whether any of them was a name.
  void read_table(uint32_t offset, uint32_t level, uint32_t path[3], bool named) {
    const uint64_t at = directory_.begin() + offset;
    if (!visited_.insert(offset).second) directory_.fail_at(at, "table", "is reached twice (the tree loops)");
    if (visited_.size() > limits::max_resources)
      fail(directory_.context(), "more than " + std::to_string(limits::max_resources) + " tables");
    directory_.need(at, table::size, "table");
    const uint32_t count =
        uint32_t(directory_.u16(at + table::named_count, "table")) + directory_.u16(at + table::id_count, "table");
    directory_.need(at + table::size, uint64_t(count) * entry::size, "table of " + std::to_string(count) + " entries");

    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t entry_at = at + table::size + uint64_t(i) * entry::size;
      const uint32_t key = directory_.u32(entry_at + entry::name_or_id, "entry");
      const uint32_t target = directory_.u32(entry_at + entry::target, "entry");
      const bool entry_named = key & entry::is_named;
      if (entry_named) check_name(key & ~entry::is_named);
      path[level] = key;
      const bool to_table = target & entry::is_table;
      if (level + 1 < limits::resource_depth) {
        if (!to_table) directory_.fail_at(entry_at, std::string(level_names[level]) + " entry", "points at data, not a table");
        read_table(target & ~entry::is_table, level + 1, path, named || entry_named);
      } else {
        if (to_table) directory_.fail_at(entry_at, "language entry", "points at a fourth level of tables");
        read_leaf(target, path, named || entry_named);
      }
    }
  }

 private:
  // A name is a 16-bit length and that many UTF-16 units; only its bounds matter here.
  void check_name(uint32_t offset) {
    const uint64_t at = directory_.begin() + offset;
    const uint16_t length = directory_.u16(at, "name");
    directory_.need(at + 2, 2ull * length, "name of " + std::to_string(length) + " characters");
  }

  void read_leaf(uint32_t offset, const uint32_t path[3], bool named) {
    const uint64_t at = directory_.begin() + offset;
    directory_.need(at, leaf::size, "data entry");
    const uint32_t rva = directory_.u32(at + leaf::data_rva, "data entry");
    const uint32_t size = directory_.u32(at + leaf::data_size, "data entry");
    image_.need(rva, size, "resource data of " + std::to_string(size) + " bytes");
    if (++leaves_ > limits::max_resources)
      fail(directory_.context(), "more than " + std::to_string(limits::max_resources) + " resources");
    if (named) return;  // the host asks for resources by number only
    pe_.resources.push_back({.type = path[0], .id = path[1], .language = path[2], .data_rva = rva, .size = size});
  }

  PeImage& pe_;
  const Window& directory_;
  const Window& image_;
  std::set<uint32_t> visited_;
  uint32_t leaves_ = 0;
};

}  // namespace

void read_resources(PeImage& pe, const Window& whole_image, DataDirectory dir) {
  if (!dir.present()) return;
  const std::string context = "resource directory";
  const Window directory = directory_window(whole_image, dir, context);
  const Window image = whole_image.renamed(context);
  uint32_t path[3] = {};
  TreeReader(pe, directory, image).read_table(0, 0, path, false);
}

}  // namespace gaugehost::image_detail
