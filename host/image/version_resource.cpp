// The version resource: a tree of blocks, each a 16-bit total length, a
// 16-bit value length, a 16-bit type (0 binary, 1 text), a NUL-terminated
// UTF-16 key, then the value and the child blocks, each start rounded up to 4
// bytes from the start of the resource. Every block must lie inside its parent.
#include "image/bounded_reader.h"
#include "image/pe_image.h"

namespace gaugehost {

using image_detail::fail;
using image_detail::hex;
using image_detail::Window;

namespace {

constexpr uint32_t fixed_info_signature = 0xfeef04bd;
constexpr uint32_t fixed_info_size = 52;

namespace fixed {  // VS_FIXEDFILEINFO fields
constexpr uint32_t signature = 0, file_version_ms = 8, file_version_ls = 12, product_version_ms = 16,
                   product_version_ls = 20, flags_mask = 24, flags = 28, os = 32, file_type = 36, file_subtype = 40,
                   date_ms = 44, date_ls = 48;
}  // namespace fixed

uint64_t align4(uint64_t offset) { return (offset + 3) & ~uint64_t(3); }

// UTF-16 narrowed to 8 bits: printable ASCII stays, anything else becomes
// '?', so the text is valid and harmless wherever it is printed or sent on.
char narrow(uint16_t unit) { return unit >= 0x20 && unit < 0x7f ? char(unit) : '?'; }

struct Block {
  uint64_t at = 0, end = 0;
  uint16_t value_length = 0;
  std::string key;
  uint64_t value_at = 0;     // rounded up after the key
  uint64_t children_at = 0;  // rounded up after a binary value
};

class BlockReader {
 public:
  explicit BlockReader(std::span<const uint8_t> data)
      : data_(data, 0, data.size(), "version resource", "offset", "the resource") {}

  // The block at `at`, which must end by `parent_end`.
  Block read(uint64_t at, uint64_t parent_end) const {
    Block block;
    block.at = at;
    const uint16_t length = data_.u16(at, "block");
    block.end = at + length;
    if (length < 6 || block.end > parent_end)
      data_.fail_at(at, "block of " + std::to_string(length) + " bytes", "does not fit its parent");
    block.value_length = data_.u16(at + 2, "block");
    uint64_t key_end = 0;
    block.key = text(at + 6, block.end, "block key", &key_end);
    block.value_at = std::min(align4(key_end), block.end);
    block.children_at = std::min(align4(block.value_at + block.value_length), block.end);
    return block;
  }

  // UTF-16 text from `at` up to a NUL, narrowed. With `after` (a key) the NUL
  // must come before `end` and *after is set past it; without (a value) the
  // text may also end at `end`.
  std::string text(uint64_t at, uint64_t end, std::string_view what, uint64_t* after = nullptr) const {
    std::string out;
    for (uint64_t i = at;; i += 2) {
      if (i + 2 > end) {
        if (after == nullptr) return out;  // a value may end with its block
        data_.fail_at(at, what, "is not terminated within its block");
      }
      const uint16_t unit = data_.u16(i, what);
      if (unit == 0) {
        if (after) *after = i + 2;
        return out;
      }
      out += narrow(unit);
    }
  }

  // The blocks inside `parent`, calling visit(child) for each in file order.
  template <class Visit>
  void children(const Block& parent, Visit visit) const {
    for (uint64_t at = parent.children_at; at < parent.end;) {
      const Block child = read(at, parent.end);
      visit(child);
      at = align4(child.end);
    }
  }

  uint32_t u32(uint64_t at, std::string_view what) const { return data_.u32(at, what); }
  [[noreturn]] void fail_at(uint64_t at, std::string_view what, std::string_view problem) const {
    data_.fail_at(at, what, problem);
  }

 private:
  Window data_;
};

}  // namespace

VersionInfo parse_version_resource(std::span<const uint8_t> data) {
  const BlockReader reader(data);
  const Block root = reader.read(0, data.size());
  if (root.key != "VS_VERSION_INFO") fail("version resource", "root key is \"" + root.key + "\", not VS_VERSION_INFO");
  if (root.value_length != fixed_info_size)
    fail("version resource", "fixed file info of " + std::to_string(root.value_length) + " bytes (expected 52)");
  if (root.value_at + fixed_info_size > root.end) fail("version resource", "fixed file info runs past the root block");

  VersionInfo info;
  const uint64_t f = root.value_at;
  const uint32_t signature = reader.u32(f + fixed::signature, "fixed file info");
  if (signature != fixed_info_signature)
    fail("version resource", "fixed file info signature " + hex(signature) + " is not 0xfeef04bd");
  info.file_version_ms = reader.u32(f + fixed::file_version_ms, "fixed file info");
  info.file_version_ls = reader.u32(f + fixed::file_version_ls, "fixed file info");
  info.product_version_ms = reader.u32(f + fixed::product_version_ms, "fixed file info");
  info.product_version_ls = reader.u32(f + fixed::product_version_ls, "fixed file info");
  info.flags_mask = reader.u32(f + fixed::flags_mask, "fixed file info");
  info.flags = reader.u32(f + fixed::flags, "fixed file info");
  info.os = reader.u32(f + fixed::os, "fixed file info");
  info.file_type = reader.u32(f + fixed::file_type, "fixed file info");
  info.file_subtype = reader.u32(f + fixed::file_subtype, "fixed file info");
  info.date_ms = reader.u32(f + fixed::date_ms, "fixed file info");
  info.date_ls = reader.u32(f + fixed::date_ls, "fixed file info");

  bool have_table = false;
  reader.children(root, [&](const Block& group) {
    if (group.key == "StringFileInfo") {
      reader.children(group, [&](const Block& table) {
        if (have_table) return;  // the host reads the first table only
        have_table = true;
        info.string_table_key = table.key;
        reader.children(table, [&](const Block& string) {
          // Tools disagree on whether a string's value length counts bytes or
          // characters, so the text runs to its NUL or the end of its block.
          const std::string value = string.value_length ? reader.text(string.value_at, string.end, "string value") : "";
          info.strings.emplace_back(string.key, value);
        });
      });
    } else if (group.key == "VarFileInfo") {
      reader.children(group, [&](const Block& var) {
        if (var.key != "Translation") return;
        if (var.value_length % 4 != 0 || var.value_at + var.value_length > var.end)
          reader.fail_at(var.at, "Translation value of " + std::to_string(var.value_length) + " bytes",
                         "is not a list of 32-bit words inside its block");
        for (uint64_t at = var.value_at; at < var.value_at + var.value_length; at += 4)
          info.translations.push_back(reader.u32(at, "Translation"));
      });
    }
  });
  return info;
}

}  // namespace gaugehost
