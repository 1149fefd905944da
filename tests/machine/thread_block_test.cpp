// The thread block at FS as a runtime reads it first thing, and FS put back
// after a call that changed it or failed.
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine/memory_layout.h"
#include "machine/thread_block.h"
#include "test_image.h"

namespace gaugehost {
namespace {

using testing::base;
using testing::TestImage;

// mov eax, fs:[OFFSET]; ret
std::vector<uint8_t> read_fs(uint8_t offset) { return {0x64, 0xa1, offset, 0, 0, 0, 0xc3}; }

TEST(ThreadBlock, FsAddressesTheBlocksRuntimesRead) {
  TestImage image;
  const uint32_t self = image.code(read_fs(0x18));
  const uint32_t stack_base = image.code({
      0x64, 0xa1, 0x18, 0, 0, 0,  // mov eax, fs:[0x18]
      0x8b, 0x40, 0x04,           // mov eax, [eax+4]
      0xc3,
  });
  const uint32_t exceptions = image.code(read_fs(0x00));
  const uint32_t peb = image.code(read_fs(0x30));
  const uint32_t thread_id = image.code(read_fs(0x24));
  const uint32_t set_error = image.code({
      0x64, 0xc7, 0x05, 0x34, 0, 0, 0, 0x57, 0, 0, 0,  // mov dword fs:[0x34], 87
      0xc3,
  });
  Machine machine;
  machine.load(image.build());
  auto call = [&](uint32_t rva) { return machine.call(base + rva, {}, Returns::integer, "routine").eax; };
  EXPECT_EQ(call(self), layout::thread_block);
  EXPECT_EQ(call(stack_base), layout::stack_end);
  EXPECT_EQ(call(exceptions), kNoExceptionFrame);
  EXPECT_EQ(call(peb), layout::process_block);
  EXPECT_EQ(call(thread_id), kThreadId);
  call(set_error);
  EXPECT_EQ(machine.read32(layout::thread_block + offsetof(ThreadBlock, last_error)), 87u);
  const uint32_t ldr_slot = layout::process_block + offsetof(ProcessBlock, loader_data);
  const uint32_t ldr = machine.read32(ldr_slot);
  EXPECT_EQ(machine.read32(ldr + offsetof(LoaderData, in_load_order)), ldr + offsetof(LoaderData, in_load_order))
      << "an empty module list points at itself";
  // The version the judge's Wine hands a program: 6.1, build 7601, NT.
  const uint32_t version = layout::process_block + offsetof(ProcessBlock, os_major_version);
  EXPECT_EQ(machine.read32(version), 6u);
  EXPECT_EQ(machine.read32(version + 4), 1u);
  EXPECT_EQ(machine.read32(version + 8), 7601u) << "build 7601, service pack field 0";
  EXPECT_EQ(machine.read32(version + 12), 2u);
}

TEST(ThreadBlock, FsAndTheExceptionChainComeBackAfterEveryCall) {
  TestImage image;
  const uint32_t self = image.code(read_fs(0x18));
  const uint32_t exceptions = image.code(read_fs(0x00));
  const uint32_t load_flat_fs = image.code({
      0x66, 0x8c, 0xd8,                        // mov ax, ds
      0x8e, 0xe0,                              // mov fs, ax
      0x64, 0xc7, 0x05, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12,  // mov dword fs:[0], 0x12345678 (address 0: faults)
      0xc3,
  });
  const uint32_t chain_a_frame = image.code({
      0x64, 0xc7, 0x05, 0, 0, 0, 0, 0x00, 0x10, 0x03, 0x00,  // mov dword fs:[0], 0x00031000
      0x8e, 0xe0,                                            // mov fs, ax (ax = 0: a null selector)
      0xc3,
  });
  Machine machine;
  machine.load(image.build());
  EXPECT_THROW(machine.call(base + load_flat_fs, {}, Returns::nothing, "load_flat_fs"), GuestFault);
  EXPECT_EQ(machine.call(base + self, {}, Returns::integer, "self").eax, layout::thread_block) << "after a failed call";
  machine.call(base + chain_a_frame, {}, Returns::nothing, "chain_a_frame");
  EXPECT_EQ(machine.call(base + self, {}, Returns::integer, "self").eax, layout::thread_block) << "after a null FS";
  EXPECT_EQ(machine.call(base + exceptions, {}, Returns::integer, "exceptions").eax, kNoExceptionFrame);
}

}  // namespace
}  // namespace gaugehost
