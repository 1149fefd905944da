// wsprintfA as a module calls it: through its import slot, cdecl, with the
// caller removing the arguments.
#include <gtest/gtest.h>

#include "machine/hex.h"
#include "machine/machine.h"
#include "machine/user32.h"
#include "test_image.h"

namespace gaugehost {
namespace {

using testing::TestImage;
using testing::base;

class Wsprintf : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint32_t slot = image.import("USER32.dll", "wsprintfA");
    // format(buffer, format, a, b, c, d): stdcall wrapper around the variadic call.
    format_routine = base + image.code({
        0xff, 0x74, 0x24, 0x18,  // push dword [esp+24]   d
        0xff, 0x74, 0x24, 0x18,  // push dword [esp+24]   c
        0xff, 0x74, 0x24, 0x18,  // push dword [esp+24]   b
        0xff, 0x74, 0x24, 0x18,  // push dword [esp+24]   a
        0xff, 0x74, 0x24, 0x18,  // push dword [esp+24]   format
        0xff, 0x74, 0x24, 0x18,  // push dword [esp+24]   buffer
        0xff, 0x15, 0, 0, 0, 0,  // call [wsprintfA]
        0x83, 0xc4, 0x18,        // add esp, 24
        0xc2, 0x18, 0x00,        // ret 24
    }, {{26, slot}});
    read_only = base + image.rdata(std::vector<uint8_t>(16, 0));
    provide_user32(machine);
    machine.load(image.build());
    buffer = machine.allocate(2048);
  }

  uint32_t text(const std::string& value) {
    const uint32_t address = machine.allocate(uint32_t(value.size() + 1));
    machine.write(address, std::vector<uint8_t>(value.begin(), value.end()));
    return address;
  }

  uint32_t format(uint32_t target, const std::string& format_text, std::vector<uint32_t> values) {
    values.resize(4, 0);
    const std::vector<GuestArg> args{target, text(format_text), values[0], values[1], values[2], values[3]};
    return machine.call(format_routine, args, Returns::integer, "format").eax;
  }

  TestImage image;
  Machine machine;
  uint32_t format_routine = 0;
  uint32_t read_only = 0;
  uint32_t buffer = 0;
};

TEST_F(Wsprintf, FormatsLikeTheOriginal) {
  const uint32_t abc = text("abc");
  const uint32_t wide_hi = machine.allocate(6);
  machine.write(wide_hi, std::vector<uint8_t>{'h', 0, 'i', 0, 0, 0});
  const struct {
    std::string format;
    std::vector<uint32_t> values;
    std::string result;
  } cases[] = {
      {"plain text", {}, "plain text"},
      {"", {}, ""},
      {"%d%d%d%d", {1, 2, 0, 0}, "1200"},
      {"%d|%i", {uint32_t(-5), 42}, "-5|42"},
      {"%u", {0xffffffff}, "4294967295"},
      {"%x %X %#x %#X", {0xbeef, 0xbeef, 255, 255}, "beef BEEF 0xff 0XFF"},
      {"%08X|%04x", {0x1200, 0}, "00001200|0000"},
      {"%4d|%-4d|%04d", {7, 7, uint32_t(-7)}, "   7|7   |-007"},
      {"%.3d|%5.3d", {5, 5}, "005|  005"},
      {"%lu %ld %hd", {7, 8, 9}, "7 8 9"},
      {"%c%c%3c", {'A', 'b', 'z'}, "Ab  z"},
      {"%s=%d", {abc, 3}, "abc=3"},
      {"%5s|%-5s|%.2s", {abc, abc, abc}, "  abc|abc  |ab"},
      {"%s", {0}, "(null)"},
      {"%ls|%S", {wide_hi, wide_hi}, "hi|hi"},
      {"100%%", {}, "100%"},
      {"%y%", {}, "y"},  // unknown conversion: the character itself; a lone '%' at the end: nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(format(buffer, c.format, c.values), c.result.size());
    EXPECT_EQ(machine.read_cstring(buffer, 2048), c.result);
  }
}

// Where Windows' reading of a format is its own, as the Win32 judge
// measured it: flags only in the order - # 0, widths modulo 2^32, a
// precision and width that count the sign but not "0x", an unknown
// conversion padded and read again as text, and the size prefixes.
TEST_F(Wsprintf, ReadsAFormatAsWindowsDoes) {
  const uint32_t wide_letters = machine.allocate(8);
  machine.write(wide_letters, std::vector<uint8_t>{0x00, 0x01, 0x2c, 0xff, 0x2d, 0x4e, 0, 0});  // U+0100 U+FF2C U+4E2D
  const struct {
    std::string format;
    std::vector<uint32_t> values;
    std::string result;
  } cases[] = {
      {"%#x|%#5x|%-#6x|%#05X", {0, 255, 255, 255}, "0x0|   0xff|0xff    |0X000FF"},
      {"%.0d|%.4d|%05d|%08.4u", {0, uint32_t(-3), uint32_t(-3), 105}, "0|-003|-0003|00000105"},
      {"%p|%-12p|", {0xab, 0xab}, "000000AB|AB      |"},
      {"%5%d", {7}, "     7"},  // the '%' after the pad starts a conversion of its own
      {"%5.2q|%-5q", {}, "   q|q"},
      {"%0-5d|%--5d|%#-8x|", {}, "-5d|-5d|-8x|"},
      {"%4294967297d|%.4294967298d", {7, 7}, "7|07"},
      {"%I64d|%I32d|%Id", {1, 1, uint32_t(-5), 7}, "4294967297|-5|7"},
      {"%lld|%hhd|%*d", {}, "ld|hd|*d"},
      {"%wc%ws", {0x1e9, 0}, "\xe9(null)"},  // 'w' makes a string wide, not a character
      {"%C%C%lc%C", {0x20ac, 0xe9, 0x4e2d, 0xff2c}, "\x80\xe9?L"},
      {"%S", {wide_letters}, "AL?"},
      {"a%cb", {0}, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(format(buffer, c.format, c.values), c.result.size());
    std::vector<uint8_t> out(c.result.size());
    machine.read(buffer, out);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.result);
  }
}

// Output that reaches 1023 characters is cut there, and the call answers
// 1024 for it.
TEST_F(Wsprintf, StopsAt1024CharactersWithTheTerminator) {
  const std::string long_text(2000, 'x');
  EXPECT_EQ(format(buffer, "%s", {text(long_text)}), 1024u);
  EXPECT_EQ(machine.read_cstring(buffer, 2048), long_text.substr(0, 1023));
  EXPECT_EQ(format(buffer, long_text.substr(0, 1023), {}), 1024u);
  EXPECT_EQ(machine.read_cstring(buffer, 2048).size(), 1023u);
  EXPECT_EQ(format(buffer, long_text.substr(0, 1022), {}), 1022u);
}

// Widths and precisions far beyond the limit cost no more than the limit
// (each of these once took seconds and gigabytes), and overflow nothing.
// Near the end a pad gives way to what it pads: the digits, the character
// or the string still show.
TEST_F(Wsprintf, ClampsHugeWidthsAndPrecisions) {
  const uint32_t abc = text("abc");
  const struct {
    std::string format;
    uint32_t value;
    std::string head;  // the output: this, a pad up to 1023 characters, then the tail
    char pad;
    std::string tail;
  } cases[] = {
      {"%400000000c", 'x', "", ' ', "x"},
      {"%-400000000c", 'x', "x", ' ', ""},
      {"%.400000000d", 7, "", '0', "7"},
      {"%-.400000000d", uint32_t(-7), "-", '0', "7"},
      {"%099999999999999999999999d", 7, "", '0', "7"},
      {"%400000000s", abc, "", ' ', "abc"},
      {"%400000000q", 0, "", ' ', ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(format(buffer, c.format, {c.value}), 1024u);
    EXPECT_EQ(machine.read_cstring(buffer, 2048), c.head + std::string(1023 - c.head.size() - c.tail.size(), c.pad) + c.tail);
  }
  EXPECT_EQ(format(buffer, "%.400000000s|", {abc}), 4u);  // a precision beyond the string takes it whole
}

TEST_F(Wsprintf, WritesOnlyWhereTheGuestMayWrite) {
  const uint32_t call_site = format_routine + 30;  // just after call [wsprintfA]
  const struct {
    uint32_t target;
    std::string problem;
  } cases[] = {
      {read_only, "USER32.dll!wsprintfA: write to read-only memory at " + hex32(read_only) + " (module section .rdata)"},
      {0, "USER32.dll!wsprintfA: write to unmapped memory at 0x00000000 (null area, null pointer?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    try {
      format(c.target, "%d", {1});
      ADD_FAILURE() << "written";
    } catch (const GuestFault& fault) {
      EXPECT_EQ(fault.problem, c.problem);
      EXPECT_EQ(fault.address, call_site) << hex32(fault.address);
    }
  }
  EXPECT_EQ(machine.read32(read_only), 0u);
}

}  // namespace
}  // namespace gaugehost
