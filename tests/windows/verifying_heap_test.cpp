// The verifying heap and the resource checks of a verifying process, through
// the rows as a module calls them: a block's last byte against a page never
// mapped, freed blocks unmapped and named, every free or realloc of no live
// block named for what it is, writes beside a block on its own pages found
// at its free, addresses of long-freed blocks handed out again once the area
// runs out, and what a routine or the unload leaves held.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "machine/machine.h"
#include "machine/memory_layout.h"
#include "windows/process.h"

namespace gaugehost::windows {
namespace {

// The literal "4096 bytes past the end" and the case of 5000 bytes lying over two pages both count
// on a page of 4096 bytes.
constexpr uint32_t kPage = layout::page_size;

// Each test gets its own machine and process, so blocks, locks and counts start afresh. The
// machine is declared before the process that takes it, so it is built first and destroyed last.
class VerifyingHeap : public ::testing::Test {
 protected:
  Machine machine;
  // The third argument makes the process a verifying one; the WindowsHeap test at the end leaves
  // it out and expects no faults.
  Process process{machine, "", true};
  uint32_t heap = 0;

  void SetUp() override { heap = call("GetProcessHeap", {}); }

  // A stdcall function pops its own arguments, so the stub can be called directly, with no guest
  // routine around it as crt needs.
  uint32_t call(const char* name, std::initializer_list<uint32_t> words) {
    const uint32_t stub = process.export_of("KERNEL32.dll", name);
    std::vector<GuestArg> args(words.begin(), words.end());
    return machine.call(stub, args, Returns::integer, name).eax;
  }
  // At the routine's entry [esp] is its return address and [esp+4] the word. The copy pushed for
  // the cdecl function is dropped by add esp, 4, and the word itself by ret 4.
  uint32_t crt(const char* name, uint32_t word) {
    // push dword [esp+4]; call stub; add esp, 4; ret 4: a module's cdecl call.
    const uint32_t stub = process.export_of("msvcrt.dll", name);
    // The stub's address goes in as the little-endian operand of mov eax, followed by call eax: a
    // stub at 0x11223344 becomes b8 44 33 22 11 ff d0.
    const std::vector<uint8_t> code = {0xff, 0x74, 0x24, 0x04, 0xb8, uint8_t(stub), uint8_t(stub >> 8),
                                       uint8_t(stub >> 16), uint8_t(stub >> 24), 0xff, 0xd0, 0x83, 0xc4, 0x04,
                                       0xc2, 0x04, 0x00};
    const GuestArg args[] = {word};
    return machine.call(machine.add_host_routine(code), args, Returns::integer, name).eax;
  }
  // Guest code storing one byte at `address` (mov eax, [esp+4]; mov byte [eax], 0x5a; ret 4),
  // or reading one (movzx eax, byte [eax]).
  void store(uint32_t address) { access(address, {0xc6, 0x00, 0x5a}); }
  uint32_t load(uint32_t address) { return access(address, {0x0f, 0xb6, 0x00}); }
  // The address is in eax when the given instruction runs, and what that leaves in eax is
  // returned. The movzx of load clears the upper 24 bits, so its result compares directly with a
  // byte value.
  uint32_t access(uint32_t address, std::vector<uint8_t> instruction) {
    std::vector<uint8_t> code = {0x8b, 0x44, 0x24, 0x04};
    code.insert(code.end(), instruction.begin(), instruction.end());
    code.insert(code.end(), {0xc2, 0x04, 0x00});
    const GuestArg args[] = {address};
    return machine.call(machine.add_host_routine(code), args, Returns::integer, "the module's routine").eax;
  }
  // A routine of the module that calls `functions` in turn, each with the
  // routine's one argument (KERNEL32's stdcall, msvcrt's cdecl).
  uint32_t routine_calling(std::initializer_list<std::pair<const char*, const char*>> functions, uint32_t word) {
    // Each push reads [esp+4], which is the word only while the stack stands as it did at entry.
    std::vector<uint8_t> code;
    for (const auto& [dll, name] : functions) {
      const uint32_t stub = process.export_of(dll, name);
      code.insert(code.end(), {0xff, 0x74, 0x24, 0x04, 0xb8, uint8_t(stub), uint8_t(stub >> 8), uint8_t(stub >> 16),
                               uint8_t(stub >> 24), 0xff, 0xd0});
      // Without this pop after a cdecl call, the next push would pass the routine's return address
      // instead of the word. The name is compared exactly, so a table entry must spell it
      // "msvcrt.dll".
      if (std::string(dll) == "msvcrt.dll") code.insert(code.end(), {0x83, 0xc4, 0x04});
    }
    code.insert(code.end(), {0xc2, 0x04, 0x00});
    const GuestArg args[] = {word};
    // The name given here is the one a GuestFault reports as its routine, which the lock test
    // compares.
    return machine.call(machine.add_host_routine(code), args, Returns::integer, "gauge_update").eax;
  }
  // The fault a call makes: its problem, or "" when it made none.
  static std::string fault_of(const std::function<void()>& act) {
    // Other exceptions pass through and fail the test. With no fault the empty string holds none
    // of the texts looked for, so the callers' find gives npos and their EXPECT_NE fails.
    try {
      act();
    } catch (const GuestFault& fault) {
      return fault.problem;
    }
    return "";
  }
};

TEST_F(VerifyingHeap, ABlockEndsAgainstAPageNeverMappedSoOneBytePastItFaultsNamingTheBlock) {
  const uint32_t a = call("HeapAlloc", {heap, 0, 36});
  // With 36 bytes ending at the page's end, the block starts 4060 bytes into that page.
  EXPECT_EQ((a + 36) % kPage, 0u) << "its end is a page's end";
  EXPECT_EQ(load(a), 0xC0u) << "a block not asked zeroed is filled";
  EXPECT_EQ(load(a + 35), 0xC0u);
  store(a + 35);
  EXPECT_EQ(load(a + 35), 0x5Au);
  const std::string past = fault_of([&] { store(a + 36); });
  EXPECT_NE(past.find("write to unmapped memory at"), std::string::npos) << past;
  EXPECT_NE(past.find("(1 byte past the end of a heap block of 36 bytes at"), std::string::npos) << past;
  EXPECT_NE(past.find(", allocated by HeapAlloc at"), std::string::npos) << past;
  // The byte at a + 36 counts as 1 past the end, so the last byte of the following page counts as
  // 4096: that whole page is unmapped.
  EXPECT_NE(fault_of([&] { load(a + 36 + kPage - 1); }).find("4096 bytes past the end"), std::string::npos);

  const uint32_t zeroed = call("HeapAlloc", {heap, 8 /* HEAP_ZERO_MEMORY */, 5000});
  EXPECT_EQ((zeroed + 5000) % kPage, 0u) << "over two pages";
  EXPECT_EQ(load(zeroed), 0u);
  EXPECT_EQ(call("HeapSize", {heap, 0, zeroed}), 5000u);
  EXPECT_EQ(process.resources().blocks, 2u);
  // The sizes asked for are summed, 36 + 5000, not the pages they take up.
  EXPECT_EQ(process.resources().bytes, 5036u);
}

TEST_F(VerifyingHeap, AFreedBlockStaysUnmappedAndAUseOfItNamesWhereItWasFreed) {
  const uint32_t a = call("HeapAlloc", {heap, 0, 100});
  ASSERT_EQ(call("HeapFree", {heap, 0, a}), 1u);
  const std::string after_free = fault_of([&] { load(a + 4); });
  EXPECT_NE(after_free.find("read of unmapped memory at"), std::string::npos) << after_free;
  EXPECT_NE(after_free.find("(4 bytes into a heap block of 100 bytes at"), std::string::npos) << after_free;
  EXPECT_NE(after_free.find(", freed by HeapFree at"), std::string::npos) << after_free;
  EXPECT_NE(call("HeapAlloc", {heap, 0, 100}), a) << "its addresses are not handed out again yet";

  // A realloc always moves, so that a pointer kept to the old block faults.
  const uint32_t b = call("HeapAlloc", {heap, 0, 16});
  // The stored 0x5A differs from the 0xC0 fill, so finding it in the new block shows a copy and
  // not a fresh fill.
  store(b);
  const uint32_t moved = call("HeapReAlloc", {heap, 0, b, 16});
  EXPECT_NE(moved, b);
  EXPECT_EQ(load(moved), 0x5Au) << "the bytes moved with it";
  EXPECT_NE(fault_of([&] { store(b); }).find("freed by HeapReAlloc at"), std::string::npos);
  EXPECT_EQ(call("HeapReAlloc", {heap, 0x10 /* HEAP_REALLOC_IN_PLACE_ONLY */, moved, 8}), moved) << "a shrink in place";
  EXPECT_EQ(call("HeapReAlloc", {heap, 0x10, moved, 64}), 0u) << "a block against its guard page cannot grow in place";
}

TEST_F(VerifyingHeap, EveryFreeOrReallocOfNoLiveBlockIsNamedForWhatItIs) {
  const uint32_t freed = call("HeapAlloc", {heap, 0, 24});
  call("HeapFree", {heap, 0, freed});
  const uint32_t live = call("HeapAlloc", {heap, 0, 24});
  const uint32_t other = call("HeapCreate", {0, 0, 0});
  const uint32_t theirs = call("HeapAlloc", {other, 0, 24});
  // This block stays live until the "free twice" case, whose first free succeeds and whose second
  // makes the fault.
  const uint32_t malloced = crt("malloc", 24);
  const struct {
    const char* what;
    std::function<void()> act;
    const char* named;
  } cases[] = {
      {"HeapFree twice", [&] { call("HeapFree", {heap, 0, freed}); }, "double free of a heap block of 24 bytes at"},
      {"free of a HeapFree'd block", [&] { crt("free", freed); }, "double free of a heap block of 24 bytes"},
      {"free twice", [&] { crt("free", malloced); crt("free", malloced); }, "double free of a heap block of 24 bytes"},
      {"a pointer into a block", [&] { call("HeapFree", {heap, 0, live + 4}); },
       "a pointer that is no heap block: 0x"},
      {"a block of another heap", [&] { call("HeapFree", {heap, 0, theirs}); }, "a block of another heap"},
      {"no block at all", [&] { crt("free", 0x00123456); }, "is no heap block at all"},
      {"HeapSize of a freed block", [&] { call("HeapSize", {heap, 0, freed}); }, "a heap block freed already: 0x"},
      {"realloc of a freed block", [&] { crt("realloc", freed); }, "freed by HeapFree at"},
  };
  // Each fault is caught before the next case runs, so the cases also show that the process can
  // still be called after one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fault = fault_of(c.act);
    EXPECT_NE(fault.find(c.named), std::string::npos) << fault;
  }
  EXPECT_EQ(call("HeapFree", {heap, 0, 0}), 1u) << "a null pointer is no fault";
  EXPECT_EQ(crt("free", 0), 0u);
}

TEST_F(VerifyingHeap, AWriteBesideTheBlockOnItsOwnPagesIsFoundAsItIsFreed) {
  const uint32_t before = call("HeapAlloc", {heap, 0, 40});
  // A block of 40 bytes starts 4056 bytes into its page, so the byte before it is mapped and the
  // store itself makes no fault.
  store(before - 1);
  EXPECT_NE(fault_of([&] { call("HeapFree", {heap, 0, before}); }).find("heap block written before its start"),
            std::string::npos);
  const uint32_t shrunk = call("HeapAlloc", {heap, 0, 40});
  call("HeapReAlloc", {heap, 0x10, shrunk, 30});
  // The shrink in place leaves the start where it was, so the 10 bytes given up stay mapped
  // between the new end and the guard page. The first of them is written here, and HeapFree finds
  // it.
  store(shrunk + 30);
  EXPECT_NE(fault_of([&] { call("HeapFree", {heap, 0, shrunk}); }).find("heap block written past its end"),
            std::string::npos);
}

TEST_F(VerifyingHeap, TheLongestFreedAddressesAreHandedOutAgainOnceTheAreaRunsOut) {
  // Eight 8 MiB blocks and their guard pages fill the 64 MiB area.
  constexpr uint32_t kBig = 8u << 20;
  uint32_t first = 0;
  for (int i = 0; i < 20; ++i) {
    const uint32_t block = call("HeapAlloc", {heap, 8, kBig});
    ASSERT_NE(block, 0u) << "block " << i;
    if (i == 0) first = block;
    if (i == 7) {
      // Eight blocks of 8 MiB alone are 64 MiB, so with their guard pages just seven fit. The
      // eighth, at i == 7, has to take addresses freed before.
      EXPECT_EQ(block, first) << "the first freed block's addresses are the first handed out again";
    }
    // Freed in each round, so one big block at most is live while the 20 rounds ask for 160 MiB in
    // all.
    call("HeapFree", {heap, 0, block});
  }
  EXPECT_EQ(call("HeapAlloc", {heap, 0, layout::heap_size}), 0u) << "more than the area holds";
}

TEST_F(VerifyingHeap, ALockHeldAtAReturnAndWhatTheUnloadLeavesAreNamed) {
  const uint32_t cs = machine.allocate(24);
  call("InitializeCriticalSection", {cs});
  constexpr const char* k = "KERNEL32.dll";
  EXPECT_NO_THROW(routine_calling({{k, "EnterCriticalSection"}, {k, "EnterCriticalSection"},
                                   {k, "LeaveCriticalSection"}, {k, "LeaveCriticalSection"}}, cs));
  try {
    // Two enters and one leave: the section is still held once when the routine returns.
    routine_calling({{k, "EnterCriticalSection"}, {k, "EnterCriticalSection"}, {k, "LeaveCriticalSection"}}, cs);
    ADD_FAILURE() << "returned";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.routine, "gauge_update");
    EXPECT_NE(fault.problem.find("returned holding a critical section: the one at"), std::string::npos)
        << fault.problem;
    EXPECT_NE(fault.problem.find("entered by EnterCriticalSection at"), std::string::npos) << fault.problem;
  }
  // The fault does not release the section. Deleting it next takes it off the held locks, so that
  // the following checks start with none.
  EXPECT_EQ(process.resources().locks_held, 1u);
  call("DeleteCriticalSection", {cs});
  EXPECT_EQ(process.locks_held_at_return(), "");
  EXPECT_NE(fault_of([&] { routine_calling({{"msvcrt.dll", "_lock"}}, 12); }).find("a lock of the C runtime: lock 12"),
            std::string::npos);
  // The fault left lock 12 held as well; this routine releases it and so returns holding nothing.
  EXPECT_NO_THROW(routine_calling({{"msvcrt.dll", "_unlock"}}, 12));

  // What the load took is the runtimes'; from module_init on, the gauge's.
  call("HeapAlloc", {heap, 0, 10});
  call("TlsAlloc", {});
  // The 10-byte block and the TLS slot taken just before are still held, yet the check that
  // follows passes: it counts what was taken after this call.
  process.mark_loaded();
  EXPECT_NO_THROW(process.check_unloaded());
  const uint32_t slot = call("TlsAlloc", {});
  EXPECT_NE(fault_of([&] { process.check_unloaded(); }).find("TLS slots left after the unload: 1"),
            std::string::npos);
  // Given back so that the next check has the malloc block alone to name.
  call("TlsFree", {slot});
  const uint32_t leaked = crt("malloc", 16);
  try {
    process.check_unloaded();
    ADD_FAILURE() << "nothing left";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.routine, "the unload");
    EXPECT_NE(fault.problem.find("heap blocks left after the unload: 1 (16 bytes)"), std::string::npos)
        << fault.problem;
    EXPECT_NE(fault.problem.find("allocated by malloc at"), std::string::npos) << fault.problem;
  }
  crt("free", leaked);
  // A check that faulted can be run again, and passes once what it named has been freed.
  EXPECT_NO_THROW(process.check_unloaded());
}

// Windows' own heap names none of it: a process that does not verify.
TEST(WindowsHeap, LetsDoubleFreesAndLeaksPass) {
  Machine machine;
  Process process(machine);
  const uint32_t heap = process.heaps().process_heap();
  const uint32_t a = process.heaps().allocate(heap, 36, false);
  EXPECT_TRUE(process.heaps().free(heap, a));
  EXPECT_FALSE(process.heaps().free(heap, a));
  // For the same refused pointer a verifying process would fault; here the refusal is just the
  // false that free returned.
  EXPECT_NO_THROW(process.heaps().refused(heap, a));
  process.heaps().allocate(heap, 16, false);
  process.mark_loaded();
  process.heaps().allocate(heap, 16, false);
  EXPECT_NO_THROW(process.check_unloaded());
  // Three blocks were allocated and one freed. The second, refused free does not lower the count,
  // and mark_loaded does not reset it.
  EXPECT_EQ(process.resources().blocks, 2u);
}

}  // namespace
}  // namespace gaugehost::windows
