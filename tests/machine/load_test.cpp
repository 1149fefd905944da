// Loading: relocation to another base, refused bases and images, and page
// protections from the sections as guest code sees them.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/hex.h"
#include "machine/image_mapping.h"
#include "machine/machine.h"
#include "test_image.h"

namespace gaugehost {
namespace {

using testing::le32;
using testing::TestImage;

// An image whose routines reach data and an import only through absolute
// addresses, so every one of them needs relocating when the image moves.
struct PointerImage {
  // Members are initialised in declaration order, so `image` has to come first and each item has
  // to precede whatever refers to it: `constant` before `pointer`, `pointer` before
  // `follow_pointer`.
  TestImage image;
  uint32_t constant = image.rdata(le32(0x600df00d));
  uint32_t pointer = image.data(le32(0), {{0, constant}});  // .data word holding &constant
  uint32_t twice = image.import("HOST.dll", "twice");
  // The fixup pair gives the operand's offset within the routine and the RVA it refers to: here 1,
  // just past the one-byte opcode. Returning the constant takes two loads, so both the operand in
  // .text and the word in .data must have been relocated.
  uint32_t follow_pointer = image.code({
      0xa1, 0, 0, 0, 0,  // mov eax, [pointer]
      0x8b, 0x00,        // mov eax, [eax]
      0xc3,              // ret
  }, {{1, pointer}});
  // The operand lies at offset 6, after the four-byte push and the two opcode bytes of the call.
  // The call goes through the import slot, so the slot's address needs relocating.
  uint32_t call_twice = image.code({
      0xff, 0x74, 0x24, 0x04,  // push dword [esp+4]
      0xff, 0x15, 0, 0, 0, 0,  // call [twice]
      0xc2, 0x04, 0x00,        // ret 4
  }, {{6, twice}});
};

// Call this before `load`, since providing an import afterwards throws. The one stdcall word
// matches `call_twice`, which pushes one argument and doesn't remove it itself.
void provide_twice(Machine& machine) {
  machine.provide_import("HOST.dll", "twice", 1, Convention::stdcall,
                         [](Machine&, const StackArgs& args) { return 2 * args.word(0); });
}

TEST(Load, RelocatedImageBehavesTheSame) {
  for (uint32_t base : {0u, 0x20000000u, 0x00400000u}) {
    SCOPED_TRACE(hex32(base));
    PointerImage built;
    Machine machine;
    provide_twice(machine);
    machine.load(built.image.build(), base);
    // A base of 0 asks for the preferred one.
    const uint32_t at = base ? base : TestImage::preferred_base;
    EXPECT_EQ(machine.base(), at);
    // Read from the host side, so a data word that wasn't relocated shows up here, apart from any
    // fault in running code.
    EXPECT_EQ(machine.read32(at + built.pointer), at + built.constant);
    EXPECT_EQ(machine.call(at + built.follow_pointer, {}, Returns::integer, "follow_pointer").eax, 0x600df00du);
    const std::vector<GuestArg> arg{21u};
    EXPECT_EQ(machine.call(at + built.call_twice, arg, Returns::integer, "call_twice").eax, 42u);
    // The whole image counts as inside, but a range that only starts inside does not: the second
    // one begins 4 bytes before the end and asks for 8.
    EXPECT_TRUE(machine.in_image(at, TestImage::size));
    EXPECT_FALSE(machine.in_image(at + TestImage::size - 4, 8));
  }
}

TEST(Load, RefusesBasesItCannotUse) {
  // The image is 0x5000 bytes and messages give inclusive ends, so 0x8000 runs to 0x8000 + 0x5000
  // - 1 = 0xcfff. Where an image touches several areas the message names the lowest: 0x0002d000
  // reaches both the guard page and the stack, and the guard page is reported. The last base would
  // end at 0x100002000, beyond 32 bits.
  const struct {
    uint32_t base;
    std::string message;
  } cases[] = {
      {0x00008000, "image at 0x00008000-0x0000cfff overlaps the null area at 0x00000000-0x0000ffff"},
      {0x0000e000, "image at 0x0000e000-0x00012fff overlaps the null area at 0x00000000-0x0000ffff"},
      {0x0001c000, "image at 0x0001c000-0x00020fff overlaps the host code at 0x00010000-0x0001ffff"},
      {0x0002d000, "image at 0x0002d000-0x00031fff overlaps the stack guard page at 0x00030000-0x00030fff"},
      {0x00038000, "image at 0x00038000-0x0003cfff overlaps the stack at 0x00031000-0x00040fff"},
      {0x000fe000, "image at 0x000fe000-0x00102fff overlaps the host memory at 0x00100000-0x002fffff"},
      {0x00380000, "image at 0x00380000-0x00384fff overlaps the host constants at 0x00300000-0x003fffff"},
      {0x05ffe000, "image at 0x05ffe000-0x06002fff overlaps the heap at 0x02000000-0x05ffffff"},
      {0x7ffdc000, "image at 0x7ffdc000-0x7ffe0fff overlaps the thread block at 0x7ffde000-0x7ffdefff"},
      {0x10000800, "base 0x10000800 is not page-aligned"},
      {0xffffd000, "image at 0xffffd000 of size 0x00005000 runs past the end of the address space"},
  };
  PointerImage built;
  const PeImage image = built.image.build();
  for (const auto& c : cases) {
    Machine machine;
    try {
      machine.load(image, c.base);
      ADD_FAILURE() << "loaded at " << hex32(c.base);
    } catch (const LoadError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  Machine machine;
  // 0xffffb000 + 0x5000 is exactly 2^32, so an end computed in 32 bits wraps to 0 and must not be
  // taken for an overrun. `twice` isn't provided on this machine, which does not stop the load.
  machine.load(image, 0xffffb000);  // ending right at the top of memory is fine
  EXPECT_THROW(machine.load(image), LoadError) << "a second module";
}

TEST(Load, RefusesImagesThatDoNotFit) {
  // Each case breaks one thing in an otherwise good image, mostly right at the limit. A relocation
  // covers four bytes, so one at 0x4ffe ends at 0x5002, past 0x5000. For 0xfffffffe the same sum
  // wraps to 2 in 32 bits and would look valid. The .idata section ends at 0x4000 + 0x1001, one
  // byte too far.
  const struct {
    const char* name;
    void (*spoil)(PeImage&);
    std::string message;
  } cases[] = {
      {"relocation past the end", [](PeImage& i) { i.relocations.push_back(0x4ffe); },
       "relocation at RVA 0x00004ffe lies outside the image (size 0x00005000)"},
      {"relocation far away", [](PeImage& i) { i.relocations.push_back(0xfffffffe); },
       "relocation at RVA 0xfffffffe lies outside the image (size 0x00005000)"},
      {"import slot outside", [](PeImage& i) { i.imports.push_back({.dll = "A.dll", .name = "f", .iat_rva = 0x5000}); },
       "import slot of A.dll!f at RVA 0x00005000 lies outside the image (size 0x00005000)"},
      {"section outside", [](PeImage& i) { i.sections.back().virtual_size = 0x1001; },
       "section .idata (RVA 0x00004000, size 0x00001001) lies outside the image (size 0x00005000)"},
      {"bytes missing", [](PeImage& i) { i.image.resize(0x4000); },
       "image holds 0x00004000 bytes but its size is 0x00005000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointerImage built;
    PeImage image = built.image.build();
    c.spoil(image);
    Machine machine;
    try {
      machine.load(image, 0x20000000);
      ADD_FAILURE() << "loaded";
    } catch (const LoadError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }

  PointerImage built;
  PeImage stripped = built.image.build();
  // Bit 0x0001 of the PE characteristics marks relocations as stripped. The relocation list itself
  // stays filled, so the flag alone must make the move fail.
  stripped.characteristics |= 0x0001;
  Machine machine;
  EXPECT_THROW(machine.load(stripped, 0x20000000), LoadError);
  // The same machine is used again on purpose: a refused load must not count as the one module it
  // can hold.
  machine.load(stripped);  // where it was linked to go, it needs no relocations
}

// The image as a linker would have made it for another preferred base.
PeImage linked_for(PeImage image, uint32_t preferred) {
  // Unsigned arithmetic wraps, so this also works towards a lower base: from 0x10000000 to
  // 0x00300000 the delta is 0xf0300000, and a word 0x10002000 becomes 0x00302000.
  const uint32_t delta = preferred - image.image_base;
  for (uint32_t rva : image.relocations) {
    uint32_t word;
    // Copied bytewise because a relocated word need not be aligned; an operand can start at any
    // byte of the code.
    std::memcpy(&word, image.image.data() + rva, 4);
    word += delta;
    std::memcpy(image.image.data() + rva, &word, 4);
  }
  // The recorded base has to agree with the words just shifted, or a later move would relocate
  // them by the wrong amount.
  image.image_base = preferred;
  return image;
}

TEST(Load, APreferredBaseTheHostHoldsMovesTheImageAsWindowsWould) {
  // An automatic base of ld's that used to lie in the host's own areas, and
  // two that lie in them now.
  for (uint32_t preferred : {0x61400000u, 0x00300000u, 0x02010000u}) {
    SCOPED_TRACE(hex32(preferred));
    PointerImage built;
    const PeImage image = linked_for(built.image.build(), preferred);
    Machine machine;
    provide_twice(machine);
    machine.load(image);
    const uint32_t at = machine.base();
    if (preferred == 0x61400000u) {
      EXPECT_EQ(at, preferred) << "nothing of the host's is there any more";
      // The refusal below needs a preferred base that is occupied, so it doesn't apply to this
      // one.
      continue;
    }
    EXPECT_NE(at, preferred);
    EXPECT_EQ(at % 0x10000, 0u) << "on Windows' allocation granularity";
    // Landing elsewhere isn't enough; the routines still have to find their data and import after
    // the move.
    EXPECT_EQ(machine.call(at + built.follow_pointer, {}, Returns::integer, "follow_pointer").eax, 0x600df00du);
    const std::vector<GuestArg> arg{21u};
    EXPECT_EQ(machine.call(at + built.call_twice, arg, Returns::integer, "call_twice").eax, 42u);

    PeImage stripped = image;
    stripped.characteristics |= 0x0001;
    Machine refusing;
    try {
      refusing.load(stripped);
      ADD_FAILURE() << "loaded at " << hex32(refusing.base());
    } catch (const LoadError& error) {
      const std::string message = error.what();
      // Only the two ends of the message are compared, as the area named in between differs with
      // the base.
      EXPECT_TRUE(message.starts_with("image at " + hex32(preferred) + "-")) << message;
      EXPECT_TRUE(message.ends_with(", and the image cannot move from its preferred base: its relocations were stripped"))
          << message;
    }
  }
}

TEST(Load, ImportsTheResolverKnowsAreBoundWhereItSays) {
  PointerImage built;
  Machine machine;
  const uint32_t variable = machine.allocate(4);
  machine.write32(variable, 0x1234);
  std::vector<std::string> asked;
  // Set before `load`, because that is when the resolver is asked.
  machine.set_import_resolver([&](const std::string& dll, const std::string& name) {
    asked.push_back(dll + "!" + name);
    return variable;
  });
  machine.load(built.image.build());
  // The slot holds the variable's own address, not its contents 0x1234, as code importing data
  // expects.
  EXPECT_EQ(machine.read32(machine.base() + built.twice), variable);
  EXPECT_EQ(asked, std::vector<std::string>{"HOST.dll!twice"});
}

TEST(Load, SectionsGetTheirPageProtections) {
  TestImage image;
  const uint32_t read = image.code({
      0x8b, 0x4c, 0x24, 0x04,  // mov ecx, [esp+4]
      0x8b, 0x01,              // mov eax, [ecx]
      0xc2, 0x04, 0x00,        // ret 4
  });
  // Whatever EAX holds gets stored; only whether the write faults matters.
  const uint32_t write = image.code({
      0x8b, 0x4c, 0x24, 0x04,  // mov ecx, [esp+4]
      0x89, 0x01,              // mov [ecx], eax
      0xc2, 0x04, 0x00,        // ret 4
  });
  // A jump pushes nothing, so the stack still holds the caller's return address and the argument.
  // The `ret 4` it lands on therefore returns straight to the caller and removes that argument.
  const uint32_t jump = image.code({
      0x8b, 0x4c, 0x24, 0x04,  // mov ecx, [esp+4]
      0xff, 0xe1,              // jmp ecx
  });
  const uint32_t ret4 = image.code({0xc2, 0x04, 0x00});  // ret 4: where `jump` may land
  Machine machine;
  machine.load(image.build());
  const uint32_t base = TestImage::preferred_base;

  const struct {
    const char* area;
    uint32_t rva;
    bool writable;
    bool executable;
  } areas[] = {
      {"headers", 0x10, false, false},
      {".text", ret4, false, true},
      {".rdata", TestImage::rdata_rva, false, false},
      {".data", TestImage::data_rva, true, false},
      {".idata", TestImage::idata_rva, true, false},
  };
  // One machine serves all areas, so it must stay usable after a GuestFault. Each area is
  // readable, hence no column for that.
  for (const auto& area : areas) {
    SCOPED_TRACE(area.area);
    const std::vector<GuestArg> address{base + area.rva};
    EXPECT_NO_THROW(machine.call(base + read, address, Returns::integer, "read"));
    if (area.writable) {
      EXPECT_NO_THROW(machine.call(base + write, address, Returns::integer, "write"));
    } else {
      EXPECT_THROW(machine.call(base + write, address, Returns::integer, "write"), GuestFault);
    }
    if (area.executable) {
      EXPECT_NO_THROW(machine.call(base + jump, address, Returns::integer, "jump"));
    } else {
      EXPECT_THROW(machine.call(base + jump, address, Returns::integer, "jump"), GuestFault);
    }
  }
}

TEST(Load, PagesSharedBySectionsGetBothRights) {
  // Section alignment below the page size: .text and .data share page 0
  // with the headers, .rdata has page 1 to itself.
  PeImage image;
  image.size_of_image = 0x1800;
  image.size_of_headers = 0x200;
  image.image.resize(0x1800);
  // .data has a virtual size of 0, so its extent must come from `raw_size`; otherwise it would add
  // no write right to page 0. The high characteristics bits are the PE rights: 0x20000000 execute,
  // 0x40000000 read, 0x80000000 write.
  image.sections = {
      {.name = ".text", .virtual_address = 0x200, .virtual_size = 0x100, .characteristics = 0x60000020},
      {.name = ".data", .virtual_address = 0x400, .virtual_size = 0, .raw_size = 0x200, .characteristics = 0xc0000040},
      {.name = ".rdata", .virtual_address = 0x1000, .virtual_size = 0x10, .characteristics = 0x40000040},
  };
  const std::vector<PageRun> runs = page_runs(image);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].name, "sections headers+.text+.data");
  // The page gets the union: read and execute from .text, read and write from .data.
  EXPECT_EQ(runs[0].access, 7u);  // read, write, execute
  EXPECT_EQ(runs[1].name, "section .rdata");
  EXPECT_EQ(runs[1].access, 1u);
  EXPECT_EQ(runs[1].rva, 0x1000u);
}

}  // namespace
}  // namespace gaugehost
