/*
 * Assembles a small 32-bit PE DLL in memory, along with a version resource and 8-bit bitmaps that
 * can also be used on their own. build_test_dll has one builder lay out each section that holds
 * bytes, at a fixed RVA, and the builders note in TestDll where their records landed. The order of
 * the calls carries data: .rdata yields the import slot that .text calls through, and .text and
 * .data collect the fixups that .reloc turns into blocks. The headers are written last, from the
 * finished sections and those noted addresses.
 */
#include "pe_builder.h"

#include <stdexcept>

namespace gaugehost::test {

// Low byte first, as PE files store numbers: 0x5a4d is written as 4d 5a, the letters MZ.
void Bytes::u16(uint16_t v) {
  u8(uint8_t(v));
  u8(uint8_t(v >> 8));
}
void Bytes::u32(uint32_t v) {
  u16(uint16_t(v));
  u16(uint16_t(v >> 16));
}
void Bytes::text(const std::string& s) {
  for (char c : s) u8(uint8_t(c));
  u8(0);
}
// Widens each character to one 16-bit unit, which is right for ASCII text. The cast through
// uint8_t keeps a negative char from turning into 0xFFxx.
void Bytes::utf16(const std::string& s) {
  for (char c : s) u16(uint8_t(c));
  u16(0);
}
// Rounds the size up to a multiple of `to`, counted from the start of this buffer: 5 aligned to 4
// becomes 8, and 8 stays 8.
void Bytes::align(size_t to) { pad_to((size() + to - 1) / to * to); }
// Grows with zeros and never shrinks, so a target already passed changes nothing.
void Bytes::pad_to(size_t n) {
  if (data.size() < n) data.resize(n, 0);
}
// The qualifier is needed because the member's own name hides the free function.
void Bytes::put16(size_t at, uint16_t v) { test::put16(data, at, v); }
void Bytes::put32(size_t at, uint32_t v) { test::put32(data, at, v); }

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}
// Overwrites bytes that already exist and does not grow the buffer; at() throws std::out_of_range
// for a position past the end.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b.at(at) = uint8_t(v);
  b.at(at + 1) = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, uint16_t(v));
  put16(b, at + 2, uint16_t(v >> 16));
}

namespace {

constexpr uint32_t file_alignment = 0x200, section_alignment = 0x1000, size_of_headers = 0x400;

// The RVA must equal the base its builder used for addresses, as nothing ties the two together.
struct SectionPlan {
  const char* name;
  uint32_t rva;
  uint32_t characteristics;
  Bytes bytes;
  uint32_t virtual_size = 0;  // 0: the size of `bytes`
};

// Absolute address of an RVA at the preferred base.
uint32_t va(uint32_t rva) { return TestDll::image_base + rva; }

// Three small functions, at 0x1000, 0x1008 and 0x100e. The last two hold absolute addresses, so
// each records a fixup.
Bytes build_text(TestDll& dll, uint32_t data_rva, uint32_t wsprintf_slot) {
  Bytes t;
  for (uint8_t b : {0xb8, 0x01, 0x00, 0x00, 0x00, 0xc2, 0x0c, 0x00}) t.u8(b);  // mov eax, 1; ret 12
  t.u8(0xa1);                                                                    // mov eax, [data]
  // Taken after the opcode byte and before the operand, so it marks the four address bytes
  // themselves: nine bytes are in, giving 0x1009.
  dll.fixups.push_back(0x1000 + uint32_t(t.size()));
  t.u32(va(data_rva));
  t.u8(0xc3);
  t.u8(0xff);  // call [wsprintfA slot]
  t.u8(0x15);
  dll.fixups.push_back(0x1000 + uint32_t(t.size()));
  t.u32(va(wsprintf_slot));
  t.u8(0xc3);
  return t;
}

// Exports then imports, in .rdata at 0x2000.
Bytes build_rdata(TestDll& dll, uint32_t& wsprintf_slot) {
  // The buffer starts at this RVA, so here() gives the address of the next byte and subtracting
  // base turns an address back into a buffer offset.
  constexpr uint32_t base = 0x2000;
  Bytes r;
  auto here = [&] { return base + uint32_t(r.size()); };

  // Export directory: table, address table, name pointers, ordinals, then the texts.
  dll.export_dir = here();
  // Reserves the directory first, since its fields need addresses that are known only after the
  // tables and texts are laid out; put32 fills them in below.
  r.pad_to(40);
  dll.export_functions = here();
  // These two addresses must match build_data, where ImportTable takes the first 16 bytes and
  // Linkage follows.
  r.u32(0x3000);  // ordinal 1: ImportTable
  r.u32(0x3010);  // ordinal 2: Linkage
  dll.export_names = here();
  r.u32(0);
  r.u32(0);
  dll.export_ordinals = here();
  // The entries are indexes into the address table, without the ordinal base, so 0 stands for
  // ordinal 1. The names they pair with are in ascending order, as loaders search them by
  // bisection.
  r.u16(0);
  r.u16(1);
  const uint32_t module_name = here();
  r.text("test.gau");
  const uint32_t name_import_table = here();
  r.text("ImportTable");
  const uint32_t name_linkage = here();
  r.text("Linkage");
  dll.export_dir_size = here() - dll.export_dir;
  const size_t t = dll.export_dir - base;
  r.put32(t + 12, module_name);
  r.put32(t + 16, 1);  // ordinal base
  r.put32(t + 20, 2);  // functions
  r.put32(t + 24, 2);  // names
  r.put32(t + 28, dll.export_functions);
  r.put32(t + 32, dll.export_names);
  r.put32(t + 36, dll.export_ordinals);
  r.put32(dll.export_names - base, name_import_table);
  r.put32(dll.export_names + 4 - base, name_linkage);

  // Import directory: two descriptors and the all-zero terminator.
  r.align(16);
  dll.import_dir = here();
  r.pad_to(r.size() + 3 * 20);
  dll.import_dir_size = 3 * 20;
  const uint32_t user32_lookup = here();
  // Each lookup and slot table has room for its imports and a zero terminator: two and one for
  // USER32, one and one for KERNEL32.
  r.pad_to(r.size() + 3 * 4);
  const uint32_t kernel32_lookup = here();
  r.pad_to(r.size() + 2 * 4);
  const uint32_t user32_slots = here();
  r.pad_to(r.size() + 3 * 4);
  const uint32_t kernel32_slots = here();
  r.pad_to(r.size() + 2 * 4);
  const uint32_t wsprintf = here();
  r.u16(0x3f1);  // hint
  r.text("wsprintfA");
  r.align(2);
  const uint32_t get_tick_count = here();
  r.u16(0x123);
  r.text("GetTickCount");
  const uint32_t user32 = here();
  r.text("USER32.dll");
  const uint32_t kernel32 = here();
  r.text("KERNEL32.dll");

  // The timestamp and forwarder words at offsets 4 and 8 stay zero.
  auto descriptor = [&](int index, uint32_t lookup, uint32_t name, uint32_t slots) {
    const size_t d = dll.import_dir - base + 20 * size_t(index);
    r.put32(d + 0, lookup);
    r.put32(d + 12, name);
    r.put32(d + 16, slots);
  };
  descriptor(0, user32_lookup, user32, user32_slots);
  descriptor(1, kernel32_lookup, kernel32, kernel32_slots);
  // In the file both tables hold the same entries; a loader overwrites the slots with addresses
  // and leaves the lookup table as it was. The second USER32 entry has its top bit set, which
  // means import by ordinal, here 12.
  for (uint32_t table : {user32_lookup, user32_slots}) {
    r.put32(table - base, wsprintf);
    r.put32(table + 4 - base, 0x80000000u | 12);
  }
  for (uint32_t table : {kernel32_lookup, kernel32_slots}) r.put32(table - base, get_tick_count);
  dll.user32_lookup = user32_lookup;
  dll.user32_name = user32;
  dll.wsprintf_hint_name = wsprintf;
  wsprintf_slot = user32_slots;
  return r;
}

// Linkage starts at 0x3010, and its three pointers give fixups at 0x3014, 0x3018 and 0x3028. The
// last one points to 0x3030, inside the zero padding that runs to 0x3040.
Bytes build_data(TestDll& dll) {
  Bytes d;
  for (uint32_t v : {15u, 0u, 0u, 0u}) d.u32(v);  // ImportTable
  d.u32(19);                                       // Linkage
  for (uint32_t v : {va(0x1000), va(0x1000)}) {
    dll.fixups.push_back(0x3000 + uint32_t(d.size()));
    d.u32(v);
  }
  for (int i = 0; i < 3; ++i) d.u32(0);
  dll.fixups.push_back(0x3000 + uint32_t(d.size()));
  d.u32(va(0x3030));
  d.u32(0);
  d.pad_to(0x40);
  return d;
}

struct ResourcePlan {
  std::string type_name;  // non-empty: a named type
  uint32_t type, id, language;
  std::vector<uint8_t> data;
};

// Works in two passes, first giving each part its offset and then writing the parts in that same
// order. A change to one pass needs the same change in the other, or the offsets point to the
// wrong bytes.
Bytes build_rsrc(TestDll& dll) {
  constexpr uint32_t base = 0x5000;
  const std::vector<ResourcePlan> plans = {
      {"CUSTOM", 0, 7, 0x409, {'h', 'e', 'l', 'l', 'o'}},
      {"", 2, 4096, 0x409, make_dib(5, 3, 16)},
      {"", 16, 1, 0x409, make_version_resource()},
  };
  const size_t n = plans.size();
  std::vector<uint32_t> id_table(n), language_table(n), data_entry(n), data_at(n);
  // The root takes 16 bytes plus 8 for each entry, 40 for three plans. Each plan then has an id
  // table and a language table of 24 bytes each, so the first pair sits at 40 and 64 and the next
  // at 88.
  uint32_t pos = 16 + 8 * uint32_t(n);
  for (size_t i = 0; i < n; ++i) {
    id_table[i] = pos;
    language_table[i] = pos + 24;
    pos += 48;
  }
  for (size_t i = 0; i < n; ++i, pos += 16) data_entry[i] = pos;
  const uint32_t name_at = pos;
  // The name is a 16-bit length followed by its characters, with no terminator.
  pos += 2 + 2 * uint32_t(plans[0].type_name.size());
  for (size_t i = 0; i < n; ++i) {
    pos = (pos + 7) & ~7u;
    data_at[i] = pos;
    pos += uint32_t(plans[i].data.size());
  }

  Bytes r;
  auto table = [&](uint16_t named, uint16_t ids) {
    for (int i = 0; i < 3; ++i) r.u32(0);
    r.u16(named);
    r.u16(ids);
  };
  // Named entries come before numbered ones in a resource table, so the named plan must stay
  // first; its text is also read from plans[0].
  table(1, uint16_t(n - 1));
  for (size_t i = 0; i < n; ++i) {
    // The top bit marks the first word as an offset to a name and the second as an offset to a
    // further table. Both count from the start of the section.
    r.u32(plans[i].type_name.empty() ? plans[i].type : 0x80000000u | name_at);
    r.u32(0x80000000u | id_table[i]);
  }
  for (size_t i = 0; i < n; ++i) {
    table(0, 1);
    r.u32(plans[i].id);
    r.u32(0x80000000u | language_table[i]);
    table(0, 1);
    r.u32(plans[i].language);
    r.u32(data_entry[i]);
  }
  for (size_t i = 0; i < n; ++i) {
    // Unlike the table offsets, a data entry holds an RVA, hence the added base.
    r.u32(base + data_at[i]);
    r.u32(uint32_t(plans[i].data.size()));
    r.u32(0);
    r.u32(0);
  }
  r.u16(uint16_t(plans[0].type_name.size()));
  for (char c : plans[0].type_name) r.u16(uint8_t(c));
  for (size_t i = 0; i < n; ++i) {
    r.pad_to(data_at[i]);
    r.append(plans[i].data);
  }
  dll.resource_dir = base;
  dll.resource_dir_size = uint32_t(r.size());
  dll.resource_root_entries = base + 16;
  dll.bitmap_id_table = base + id_table[1];
  dll.bitmap_data_entry = base + data_entry[1];
  dll.resource_type_name = base + name_at;
  return r;
}

Bytes build_reloc(TestDll& dll) {
  constexpr uint32_t base = 0x6000;
  Bytes r;
  std::vector<uint32_t> pages;
  // A page is compared with the last one alone, so fixups of one page must be next to each other
  // in the list. Here they give 0x1000 and then 0x3000.
  for (uint32_t fixup : dll.fixups)
    if (pages.empty() || pages.back() != (fixup & ~0xfffu)) pages.push_back(fixup & ~0xfffu);
  for (uint32_t page : pages) {
    if (page != pages.front()) dll.second_reloc_block = base + uint32_t(r.size());
    const size_t block = r.size();
    r.u32(page);
    r.u32(0);
    // The top four bits hold type 3, a full 32-bit fixup, and the rest the offset within the page:
    // 0x1009 becomes 0x3009.
    for (uint32_t fixup : dll.fixups)
      if ((fixup & ~0xfffu) == page) r.u16(uint16_t(0x3000 | (fixup & 0xfff)));
    // The two .text entries make a block of 12 bytes; the three of .data make 14 and are padded to
    // 16, and the block size written below includes that padding.
    if (r.size() % 4) r.u16(0);  // ABSOLUTE entry keeping the next block 4-byte aligned
    r.put32(block + 4, uint32_t(r.size() - block));
  }
  dll.reloc_dir = base;
  dll.reloc_dir_size = uint32_t(r.size());
  // Eight bytes lie after the directory's end but inside the section. The directory is 28 bytes
  // long, so tight_image_size, just past them, is 0x6024.
  dll.filler = base + uint32_t(r.size());
  for (int i = 0; i < 8; ++i) r.u8('Z');
  dll.tight_image_size = base + uint32_t(r.size());
  return r;
}

}  // namespace

// Reads the section headers from the file bytes, so it follows later edits to them. RVA 0x1009
// lies 9 bytes into .text, whose data starts at 0x400, giving 0x409. An address in .bss matches
// nothing, as its raw size is 0, and throws.
size_t TestDll::offset(uint32_t rva) const {
  for (int i = 0; i < 6; ++i) {
    const size_t h = section_header(i);
    const uint32_t start = get32(file, h + 12), raw_size = get32(file, h + 16), raw_offset = get32(file, h + 20);
    if (rva >= start && rva < start + raw_size) return raw_offset + (rva - start);
  }
  throw std::out_of_range("RVA has no file data in the test DLL");
}

TestDll build_test_dll() {
  TestDll dll;
  uint32_t wsprintf_slot = 0;
  Bytes rdata = build_rdata(dll, wsprintf_slot);
  Bytes text = build_text(dll, 0x3000, wsprintf_slot);
  Bytes data = build_data(dll);
  Bytes rsrc = build_rsrc(dll);
  Bytes reloc = build_reloc(dll);

  std::vector<SectionPlan> sections;
  sections.push_back({".text", 0x1000, 0x60000020, text});
  sections.push_back({".rdata", 0x2000, 0x40000040, rdata});
  sections.push_back({".data", 0x3000, 0xc0000040, data});
  // Has no bytes in the file, so its size in memory must be given.
  sections.push_back({".bss", 0x4000, 0xc0000080, {}, 0x100});
  sections.push_back({".rsrc", 0x5000, 0x40000040, rsrc});
  sections.push_back({".reloc", 0x6000, 0x42000040, reloc});

  Bytes f;
  f.u16(0x5a4d);  // "MZ"
  f.pad_to(0x3c);
  f.u32(TestDll::pe_offset);
  f.pad_to(TestDll::pe_offset);
  f.u32(0x00004550);  // "PE\0\0"
  f.u16(0x14c);
  f.u16(uint16_t(sections.size()));
  f.u32(0x12345678);  // timestamp
  f.u32(0);
  f.u32(0);
  // Size of the optional header: 96 bytes of fields and 16 directories of 8 bytes.
  f.u16(224);
  f.u16(0x2102);  // executable image, 32-bit, DLL

  f.u16(0x10b);
  f.u8(2);
  f.u8(40);
  f.u32(0x200);  // size of code
  f.u32(0xa00);  // initialised data
  f.u32(0x100);  // uninitialised data
  f.u32(TestDll::entry_point);
  f.u32(0x1000);  // base of code
  f.u32(0x2000);  // base of data
  f.u32(TestDll::image_base);
  f.u32(section_alignment);
  f.u32(file_alignment);
  f.u16(4), f.u16(0);  // OS version
  f.u16(1), f.u16(0);  // image version
  f.u16(4), f.u16(0);  // subsystem version
  f.u32(0);
  f.u32(TestDll::size_of_image);
  f.u32(size_of_headers);
  f.u32(0);     // checksum
  f.u16(2);     // Windows GUI
  f.u16(0x40);  // dynamic base
  for (uint32_t v : {0x200000u, 0x1000u, 0x100000u, 0x1000u, 0u}) f.u32(v);
  f.u32(16);
  // Position gives the meaning: 0 exports, 1 imports, 2 resources, 5 relocations. The entries not
  // listed are zero.
  const uint32_t directories[16][2] = {
      {dll.export_dir, dll.export_dir_size}, {dll.import_dir, dll.import_dir_size},
      {dll.resource_dir, dll.resource_dir_size}, {}, {}, {dll.reloc_dir, dll.reloc_dir_size}};
  for (const auto& d : directories) f.u32(d[0]), f.u32(d[1]);

  // Predicts where each section's data will land, so this loop and the one that appends the data
  // must take the sections in the same order and round alike.
  uint32_t raw = size_of_headers;
  for (const SectionPlan& s : sections) {
    char name[8] = {};
    for (size_t i = 0; s.name[i] && i < 8; ++i) name[i] = s.name[i];
    for (char c : name) f.u8(uint8_t(c));
    const uint32_t raw_size = uint32_t((s.bytes.size() + file_alignment - 1) / file_alignment * file_alignment);
    f.u32(s.virtual_size ? s.virtual_size : uint32_t(s.bytes.size()));
    f.u32(s.rva);
    f.u32(raw_size);
    // A section without file data gets offset 0 and leaves `raw` where it was.
    f.u32(raw_size ? raw : 0);
    for (int i = 0; i < 3; ++i) f.u32(0);
    f.u32(s.characteristics);
    raw += raw_size;
  }
  f.pad_to(size_of_headers);
  for (const SectionPlan& s : sections) {
    f.append(s.bytes.data);
    f.align(file_alignment);
  }
  dll.file = std::move(f.data);
  return dll;
}

// The length is known only at the end, so it starts as 0 and is patched in, covering the children
// but no padding after the last one. Alignment counts from the block's own start, which still
// holds inside a parent because children are placed at multiples of 4.
std::vector<uint8_t> version_block(const std::string& key, uint16_t type, const std::vector<uint8_t>& value,
                                   uint16_t value_length, const std::vector<std::vector<uint8_t>>& children) {
  Bytes b;
  b.u16(0);
  b.u16(value_length);
  b.u16(type);
  b.utf16(key);
  b.align(4);
  b.append(value);
  for (const auto& child : children) {
    b.align(4);
    b.append(child);
  }
  b.put16(0, uint16_t(b.size()));
  return b.data;
}

// A text value's length counts 16-bit characters with the terminator, not bytes: "1.0.0" gives 6
// for its 12 bytes.
std::vector<uint8_t> version_string(const std::string& key, const std::string& value) {
  Bytes text;
  text.utf16(value);
  return version_block(key, 1, text.data, uint16_t(value.size() + 1), {});
}

// Thirteen words, the 52 bytes that make_version_resource passes as the value length.
std::vector<uint8_t> fixed_file_info(uint32_t signature) {
  Bytes f;
  for (uint32_t v : {signature, 0x10000u, 0x10000u, 0u, 0x10000u, 0u, 0x3fu, 0u, 0x10004u, 2u, 0u, 0u, 0u}) f.u32(v);
  return f.data;
}

std::vector<uint8_t> make_version_resource() {
  Bytes translation;
  // Stored low half first, so the file holds language 0x0409 and then code page 0x04b0, matching
  // the "040904b0" key.
  translation.u32(0x04b00409);
  return version_block(
      "VS_VERSION_INFO", 0, fixed_file_info(), 52,
      {version_block("StringFileInfo", 1, {}, 0,
                     {version_block("040904b0", 1, {}, 0,
                                    {version_string("FileDescription", "Test Gauge"),
                                     version_string("FileVersion", "1.0.0"),
                                     version_string("ProductName", "Test panel"),
                                     version_string("ProductVersion", "1.0.0")})}),
       version_block("VarFileInfo", 1, {}, 0, {version_block("Translation", 0, translation.data, 4, {})})});
}

// A negative height stores the rows from the top down. A colour count of 0 is written as it is but
// brings a full palette of 256, as the format defines for 8 bits.
std::vector<uint8_t> make_dib(int32_t width, int32_t height, uint32_t colours_used) {
  const uint32_t colours = colours_used ? colours_used : 256;
  const uint32_t rows = uint32_t(height < 0 ? -height : height);
  Bytes b;
  b.u32(40);
  b.u32(uint32_t(width));
  b.u32(uint32_t(height));
  b.u16(1);
  b.u16(8);
  for (int i = 0; i < 4; ++i) b.u32(0);  // compression, image size, resolution
  b.u32(colours_used);
  b.u32(0);
  for (uint32_t i = 0; i < colours; ++i) b.u32((i * 0x010203u) & 0xffffff);
  for (uint32_t stored = 0; stored < rows; ++stored) {
    // Turns the stored position into the row as seen from the top, so pixels depend on the picture
    // and not on storage order. With three rows bottom up, the first stored row is y = 2 and
    // starts with value 6.
    const uint32_t y = height > 0 ? rows - 1 - stored : stored;
    for (int32_t x = 0; x < width; ++x) b.u8(uint8_t((uint32_t(x) + 3 * y) % colours));
    // Rows are padded to 4 bytes, so a width of 5 takes 8. Aligning the whole buffer works because
    // header and palette are multiples of 4.
    b.align(4);
  }
  return b.data;
}

}  // namespace gaugehost::test
