// Host memory inside the guest's address space, and host access to guest memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "machine/machine.h"
#include "machine/memory_layout.h"
#include "machine/worker_memory.h"
#include "test_image.h"

namespace gaugehost {
namespace {

using testing::TestImage;

// Exercises Machine's guest memory from the host side, mostly without loading a module or running
// guest code. Each memory test builds its own Machine, takes addresses from allocate or from the
// layout constants, and checks either the bytes read back or the exact text of the GuestFault. The
// last test is plain arithmetic on the worker's address-space limit and needs no Machine.
std::vector<uint8_t> bytes_of(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

TEST(HostMemory, AllocationsAreZeroedAlignedAndApart) {
  Machine machine;
  const uint32_t a = machine.allocate(10);
  const uint32_t b = machine.allocate(100000);  // crosses the first mapped chunk
  const uint32_t c = machine.allocate(4);
  const uint32_t k = machine.allocate(64, false);
  for (uint32_t address : {a, b, c, k}) EXPECT_EQ(address % 16, 0u);
  EXPECT_GE(b, a + 10);
  EXPECT_GE(c, b + 100000);
  EXPECT_TRUE(k >= layout::host_constants_begin && k < layout::host_constants_begin + layout::host_constants_size);

  // Filled with 0xff first, so the zeros counted below must have come from guest memory and not
  // from the vector's own initial value.
  std::vector<uint8_t> all(100000, 0xff);
  machine.read(b, all);
  EXPECT_EQ(std::count(all.begin(), all.end(), 0), 100000);

  // The last whole word of the block: 99996 + 4 = 100000, so this also shows that the far end,
  // past the first chunk, is mapped.
  machine.write32(b + 99996, 0x01020304);
  EXPECT_EQ(machine.read32(b + 99996), 0x01020304u);
  machine.write_f64(a, 2.5);
  EXPECT_EQ(machine.read_f64(a), 2.5);
  machine.write32(k, 7);  // the host fills its own read-only records
  EXPECT_EQ(machine.read32(k), 7u);
}

TEST(HostMemory, GuestWritesHonourProtection) {
  Machine machine;
  const uint32_t buffer = machine.allocate(8);
  const uint32_t constant = machine.allocate(8, false);
  const uint8_t text[] = {'h', 'i', 0};
  machine.write_as_guest(buffer, text);
  EXPECT_EQ(machine.read_cstring(buffer, 100), "hi");

  const struct {
    uint32_t address;
    std::string message;
  } refused[] = {
      {constant, "host at 0x00300000: write to read-only memory at 0x00300000 (host constants)"},
      {layout::host_code_begin + 0x200, "host at 0x00010200: write to read-only memory at 0x00010200 (host code)"},
      {layout::host_memory_begin + 0xffff,  // the arena is mapped in 64 KiB steps; this straddles the end
       "host at 0x00110000: write to unmapped memory at 0x00110000 (host memory, beyond what the host allocated)"},
  };
  // The third case starts on the last mapped byte, 0x0010ffff: 'h' would fit, 'i' falls on
  // 0x00110000. The fault names that second address, and the write must be refused as a whole.
  for (const auto& r : refused) {
    SCOPED_TRACE(r.message);
    // One byte is as much as can be read in the straddling case, since the next address is
    // unmapped.
    const std::string before = machine.read_cstring(r.address, 1);
    try {
      machine.write_as_guest(r.address, text);
      ADD_FAILURE() << "written";
    } catch (const GuestFault& fault) {
      EXPECT_EQ(std::string(fault.what()), r.message);
    }
    EXPECT_EQ(machine.read_cstring(r.address, 1), before) << "nothing written";
  }
}

TEST(HostMemory, UnmappedAccessThrowsGuestFault) {
  Machine machine;
  // Leaves exactly two mapped bytes, 0x00040ffe and 0x00040fff, before the guard page at
  // 0x00041000.
  const uint32_t last = layout::stack_end - 2;
  machine.write(last, std::vector<uint8_t>{'o', 'k'});
  EXPECT_EQ(machine.read_cstring(last, 2), "ok") << "stops at the length without reading on";

  const struct {
    const char* name;
    std::function<void()> access;
    std::string message;
  } cases[] = {
      {"read32", [&] { machine.read32(0x100); }, "host at 0x00000100: read of unmapped memory at 0x00000100 (null area, null pointer?)"},
      {"write32 across the end", [&] { machine.write32(layout::stack_end - 2, 1); },
       "host at 0x00041000: write to unmapped memory at 0x00041000 (stack guard page, read past the arguments?)"},
      {"unterminated string", [&] { machine.read_cstring(last, 100); },
       "host at 0x00041000: read of unmapped memory at 0x00041000 (stack guard page, read past the arguments?)"},
  };
  // The order matters: the last case needs "ok" still in place after the refused write32. Had that
  // write stored its first two bytes, 01 00, the string would end at the zero and no fault would
  // come.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.access();
      ADD_FAILURE() << "no fault";
    } catch (const GuestFault& fault) {
      EXPECT_EQ(std::string(fault.what()), c.message);
    }
  }
}

TEST(HostMemory, CStringsStopAtTheTerminator) {
  Machine machine;
  const uint32_t text = machine.allocate(16);
  machine.write(text, bytes_of("gauge"));
  EXPECT_EQ(machine.read_cstring(text, 100), "gauge");
  EXPECT_EQ(machine.read_cstring(text, 3), "gau");
  EXPECT_EQ(machine.read_cstring(text, 0), "");
}

TEST(WorkerMemory, AnAddressSpaceAllowanceAddsToWhatIsHeldAndSaturatesAtNoLimit) {
  // The sanitizer build's allowance is RLIM_INFINITY: added to what a worker
  // holds, it must stay no limit rather than wrap round to a limit below it.
  const uint64_t held = uint64_t(40) << 20, cap = worker_memory::address_space_cap;
  // Sums at the edge: RLIM_INFINITY - 2 plus 1 is still a finite limit, while RLIM_INFINITY - 1
  // plus 2 passes the top and must give RLIM_INFINITY. The cap's own row accepts either kind of
  // build.
  struct Case {
    uint64_t held, allowance;
    rlim_t limit;
  } cases[] = {
      {held, uint64_t(1536) << 20, held + (uint64_t(1536) << 20)},
      {0, uint64_t(1536) << 20, uint64_t(1536) << 20},
      {held, RLIM_INFINITY, RLIM_INFINITY},
      {RLIM_INFINITY - 1, 2, RLIM_INFINITY},
      {RLIM_INFINITY - 2, 1, RLIM_INFINITY - 1},
      {held, cap, cap == RLIM_INFINITY ? RLIM_INFINITY : held + cap},
  };
  for (const Case& c : cases)
    EXPECT_EQ(worker_memory::address_space_limit(c.held, c.allowance), c.limit) << c.held << " + " << c.allowance;
}

}  // namespace
}  // namespace gaugehost
