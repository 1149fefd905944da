// KERNEL32's rows called as a module calls them (through their stubs, from
// guest code's side of the machine): what each returns and the last error it
// leaves on its error paths, heaps that reuse what was freed, TLS slots and
// critical sections; msvcrt's printf family where the judge's corpus does
// not reach (the kept streams, and what Windows documents where Wine
// differs).
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "machine/machine.h"
#include "machine/memory_layout.h"
#include "machine/thread_block.h"
#include "windows/process.h"

namespace gaugehost::windows {
namespace {

class Rows : public ::testing::Test {
 protected:
  Machine machine;
  Process process{machine};

  // Calls a stdcall KERNEL32 function by its stub, as an import slot would.
  uint32_t call(const char* name, std::initializer_list<uint32_t> words) {
    const uint32_t stub = process.export_of("KERNEL32.dll", name);
    EXPECT_NE(stub, 0u) << name;
    std::vector<GuestArg> args(words.begin(), words.end());
    return machine.call(stub, args, Returns::integer, name).eax;
  }
  uint32_t text(const std::string& s) {
    const uint32_t at = machine.allocate(uint32_t(s.size()) + 1);
    machine.write(at, std::vector<uint8_t>(s.begin(), s.end()));
    return at;
  }
  uint32_t last_error() { return machine.read32(layout::thread_block + offsetof(ThreadBlock, last_error)); }
  void set_last_error(uint32_t e) { call("SetLastError", {e}); }

  // Calls a cdecl msvcrt function with up to eight words, through a routine
  // of guest code that pushes them again and calls the stub, as a module's
  // call through its import slot does.
  uint32_t crt(const char* name, std::vector<uint32_t> words) {
    constexpr uint8_t kWords = 8, kFrame = 4 * kWords;
    const uint32_t stub = process.export_of("msvcrt.dll", name);
    EXPECT_NE(stub, 0u) << name;
    std::vector<uint8_t> code;
    for (unsigned i = 0; i < kWords; ++i) code.insert(code.end(), {0xff, 0x74, 0x24, kFrame});  // push dword [esp+32]
    code.insert(code.end(), {0xb8, uint8_t(stub), uint8_t(stub >> 8), uint8_t(stub >> 16), uint8_t(stub >> 24)});
    code.insert(code.end(), {0xff, 0xd0, 0x83, 0xc4, kFrame, 0xc2, kFrame, 0x00});  // call eax; add esp; ret 32
    words.resize(kWords, 0);
    const std::vector<GuestArg> args(words.begin(), words.end());
    return machine.call(machine.add_host_routine(code), args, Returns::integer, name).eax;
  }
  uint32_t bytes(const std::vector<uint8_t>& b) {
    const uint32_t at = machine.allocate(uint32_t(b.size()));
    machine.write(at, b);
    return at;
  }
  std::vector<uint8_t> read(uint32_t at, size_t n) {
    std::vector<uint8_t> out(n);
    machine.read(at, out);
    return out;
  }
};

TEST_F(Rows, ModulesAnswerFromTheProcessAndTheTable) {
  const uint32_t kernel32 = call("GetModuleHandleA", {text("kernel32")});
  EXPECT_NE(kernel32, 0u) << "\".dll\" is added to a name without an extension";
  EXPECT_EQ(call("GetModuleHandleA", {text("C:\\windows\\system32\\KERNEL32.DLL")}), kernel32);
  EXPECT_EQ(machine.read32(kernel32) & 0xffff, 0x5a4du) << "a handle points at an image's headers";
  EXPECT_EQ(call("GetProcAddress", {kernel32, text("HeapAlloc")}), process.export_of("kernel32.dll", "HeapAlloc"));

  const struct {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t error;
  } failing[] = {
      {"a module not loaded", [&] { return call("GetModuleHandleA", {text("libgcc_s_dw2-1.dll")}); }, ERROR_MOD_NOT_FOUND},
      {"a DLL it cannot find", [&] { return call("LoadLibraryA", {text("libstdc++-6.dll")}); }, ERROR_MOD_NOT_FOUND},
      {"a function no row names", [&] { return call("GetProcAddress", {kernel32, text("CreateFileA")}); }, ERROR_PROC_NOT_FOUND},
      {"an ordinal", [&] { return call("GetProcAddress", {kernel32, 7}); }, ERROR_PROC_NOT_FOUND},
      {"a handle of no module", [&] { return call("GetProcAddress", {0x12340000, text("HeapAlloc")}); }, ERROR_MOD_NOT_FOUND},
      {"FreeLibrary of no module", [&] { return call("FreeLibrary", {0x12340000}); }, ERROR_MOD_NOT_FOUND},
  };
  for (const auto& f : failing) {
    SCOPED_TRACE(f.what);
    set_last_error(0);
    EXPECT_EQ(f.call(), 0u);
    EXPECT_EQ(last_error(), f.error);
  }
}

// What a runtime asks of the "C" locale, as Wine's msvcrt answers: mingw's
// printf looks up ___lc_codepage_func by name and reads the decimal point.
TEST_F(Rows, TheCLocale) {
  const uint32_t msvcrt = call("GetModuleHandleA", {text("msvcrt.dll")});
  EXPECT_EQ(call("GetProcAddress", {msvcrt, text("___lc_codepage_func")}),
            process.export_of("msvcrt.dll", "___lc_codepage_func"));
  EXPECT_EQ(crt("___lc_codepage_func", {}), 0u);
  EXPECT_EQ(machine.read_cstring(crt("setlocale", {0, 0}), 8), "C");
  EXPECT_EQ(machine.read_cstring(machine.read32(crt("localeconv", {})), 8), ".");
}

TEST_F(Rows, HeapsFreeAndReuse) {
  const uint32_t heap = call("GetProcessHeap", {});
  const uint32_t a = call("HeapAlloc", {heap, 0, 100});
  const uint32_t b = call("HeapAlloc", {heap, 8 /* HEAP_ZERO_MEMORY */, 24});
  EXPECT_EQ(a % 8, 0u);
  EXPECT_GE(b, a + 100);
  EXPECT_EQ(machine.read32(b), 0u);
  EXPECT_EQ(call("HeapSize", {heap, 0, a}), 100u);
  EXPECT_EQ(call("HeapFree", {heap, 0, a}), 1u);
  EXPECT_EQ(call("HeapAlloc", {heap, 0, 64}), a) << "the freed block is reused";
  const uint32_t grown = call("HeapReAlloc", {heap, 0, b, 4000});
  EXPECT_NE(grown, 0u);
  EXPECT_EQ(call("HeapSize", {heap, 0, grown}), 4000u);

  set_last_error(0);
  EXPECT_EQ(call("HeapFree", {heap, 0, b + 8}), 0u) << "not a block";
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(call("HeapFree", {heap, 0, 0}), 1u) << "a null pointer is freed at once";
  EXPECT_EQ(call("HeapSize", {heap, 0, 0x02000004}), 0xffffffffu);
  EXPECT_EQ(call("HeapDestroy", {heap}), 0u) << "the process heap stays";
  const uint32_t own = call("HeapCreate", {0, 0, 0});
  EXPECT_EQ(call("HeapFree", {own, 0, grown}), 0u) << "a block of another heap";
  EXPECT_EQ(call("HeapDestroy", {own}), 1u);
}

TEST_F(Rows, TlsSlotsAndTheirLastErrorRule) {
  const uint32_t slot = call("TlsAlloc", {});
  EXPECT_EQ(call("TlsSetValue", {slot, 0xfeed}), 1u);
  set_last_error(5);
  EXPECT_EQ(call("TlsGetValue", {slot}), 0xfeedu);
  EXPECT_EQ(last_error(), ERROR_SUCCESS) << "a success clears the last error";
  EXPECT_EQ(machine.read32(layout::thread_block + offsetof(ThreadBlock, tls_slots) + 4 * slot), 0xfeedu);
  EXPECT_EQ(call("TlsGetValue", {1088}), 0u);
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(call("TlsFree", {slot}), 1u);
  EXPECT_EQ(call("TlsFree", {slot}), 0u) << "freed already";
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
}

TEST_F(Rows, CriticalSectionsNestOnTheOneThread) {
  const uint32_t cs = machine.allocate(24);
  call("InitializeCriticalSection", {cs});
  EXPECT_EQ(int32_t(machine.read32(cs + 4)), -1) << "LockCount";
  call("EnterCriticalSection", {cs});
  call("EnterCriticalSection", {cs});
  EXPECT_EQ(machine.read32(cs + 8), 2u) << "RecursionCount";
  EXPECT_EQ(machine.read32(cs + 12), kThreadId) << "OwningThread";
  call("LeaveCriticalSection", {cs});
  call("LeaveCriticalSection", {cs});
  EXPECT_EQ(machine.read32(cs + 12), 0u);
  EXPECT_EQ(int32_t(machine.read32(cs + 4)), -1);

  machine.write32(cs + 12, 0x999);  // held by a thread that does not exist
  machine.write32(cs + 4, 0);
  try {
    call("EnterCriticalSection", {cs});
    ADD_FAILURE() << "entered";
  } catch (const GuestFault& fault) {
    EXPECT_NE(fault.problem.find("the process would wait forever"), std::string::npos) << fault.what();
  }
}

TEST_F(Rows, PrintfFprintfAndVfprintfWriteIntoTheKeptStdoutAndStderr) {
  const uint32_t iob = process.export_of("msvcrt.dll", "_iob");
  EXPECT_EQ(crt("printf", {text("n=%d %s|"), 42, text("ab")}), 8u);
  // 2.25 printed as msvcrt prints it: half up.
  EXPECT_EQ(crt("fprintf", {iob + 2 * 32, text("%5.1f"), 0, 0x40020000}), 5u);
  const uint32_t list = bytes({0xff, 0, 0, 0});
  EXPECT_EQ(crt("vfprintf", {iob + 32, text("%#x"), list}), 4u);
  EXPECT_EQ(process.output(), "n=42 ab|  2.30xff");
  try {
    crt("fprintf", {iob + 3 * 32, text("x")});
    ADD_FAILURE() << "printed";
  } catch (const GuestFault& fault) {
    EXPECT_NE(fault.problem.find("is not stdout or stderr"), std::string::npos) << fault.what();
  }
}

TEST_F(Rows, SnprintfCutsAsDocumented) {
  const uint32_t buffer = bytes(std::vector<uint8_t>(8, 0xcc));
  EXPECT_EQ(crt("_snprintf", {buffer, 3, text("abc")}), 3u) << "exactly full: no NUL, the count";
  EXPECT_EQ(read(buffer, 4), (std::vector<uint8_t>{'a', 'b', 'c', 0xcc}));
  EXPECT_EQ(int32_t(crt("_snprintf", {buffer, 3, text("abcdef")})), -1);
  EXPECT_EQ(read(buffer, 4), (std::vector<uint8_t>{'a', 'b', 'c', 0xcc})) << "the count's bytes, no NUL";
  EXPECT_EQ(crt("_snprintf", {0, 0, text("%d"), 12345}), 5u) << "no buffer and no count: counted";
  EXPECT_EQ(crt("_scprintf", {text("%s%d"), text("abc"), 12345}), 8u);
}

// Where Wine's msvcrt parts from what Windows documents, the corpus keeps
// away and gaugehost does as Windows documents.
TEST_F(Rows, PrintfDoesAsWindowsDocumentsWhereWineDiffers) {
  const uint32_t buffer = bytes(std::vector<uint8_t>(64, 0xcc));
  auto printed = [&] { return machine.read_cstring(buffer, 64); };
  const uint32_t cell = bytes(std::vector<uint8_t>(8, 0xcc));
  crt("sprintf", {buffer, text("abc%hn"), cell});
  EXPECT_EQ(read(cell, 4), (std::vector<uint8_t>{3, 0, 0xcc, 0xcc})) << "%hn stores a short";
  crt("sprintf", {buffer, text("%05.2d|%08.3x"), 7, 0xab});
  EXPECT_EQ(printed(), "   07|     0ab") << "a precision leaves out the '0' of an integer";
  crt("sprintf", {buffer, text("%.*f"), uint32_t(-1), 0, 0x3ff80000});
  EXPECT_EQ(printed(), "1.500000") << "a negative precision from '*' is none";
  EXPECT_EQ(int32_t(crt("_snprintf", {buffer, 3, text("a%5c"), 'x'})), -1) << "cut inside a character";
}

}  // namespace
}  // namespace gaugehost::windows
