/*
 * Loads a 32-bit module with the Windows loader, keeps a copy of its writable sections so they can
 * be put back between runs, and turns processor exceptions into results. An exception inside
 * run_guarded comes back to the caller as false; one that nothing handles reaches the filter
 * report_faults installs, which prints a line and ends the process with 4. Errors the host finds
 * itself go through fail and end it with 3. The two exception paths work from file-level state,
 * set before module code runs or a record is written.
 */
#include "winehost/windows.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace winehost {

namespace {

// These point at the caller's own objects and are read only when a fault is reported, so both
// objects must outlive the calls into the module.
const LoadedModule* faulting_module = nullptr;
const std::string* faulting_routine = nullptr;
const HostWrite* volatile host_writing = nullptr;  // set while the host writes into a record

// Where an address lies: an offset into the module, or the address itself.
void place(char* where, size_t size, uint32_t address) {
  // One unsigned comparison tests both ends of the range. With base 0x10000000 and size 0x6000,
  // 0x10001148 gives m+0x1148, while 0x0FFFFFFF wraps to 0xFFFFFFFF, is not below the size and is
  // printed as it is.
  if (faulting_module && address - faulting_module->base < faulting_module->size)
    std::snprintf(where, size, "m+0x%X", unsigned(address - faulting_module->base));
  else
    std::snprintf(where, size, "0x%08X", unsigned(address));
}

// Runs on what is left of the faulting thread's stack (after a stack
// overflow, little), so it formats into a static buffer and writes once.
LONG WINAPI on_unhandled(EXCEPTION_POINTERS* info) {
  static char line[512];
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  uint32_t address = uint32_t(uintptr_t(record->ExceptionAddress));
  uint32_t access = record->NumberParameters >= 1 ? uint32_t(record->ExceptionInformation[0]) : 0;
  static char where[32], kind[96];
  std::snprintf(kind, sizeof kind, "%s", fault_kind(record->ExceptionCode, access).c_str());
  place(where, sizeof where, address);
  // A host write the module's page protections refused: the record is named
  // and placed, not the host's own instruction.
  const HostWrite* writing = host_writing;
  const uint32_t target = record->NumberParameters >= 2 ? uint32_t(record->ExceptionInformation[1]) : 0;
  // The fault counts as the host's only if the address it touched lies within the bytes being
  // written; the subtraction wraps for lower addresses, as in place.
  if (writing && record->ExceptionCode == STATUS_ACCESS_VIOLATION && target - writing->address < writing->length) {
    std::snprintf(kind, sizeof kind, "%s by the host writing %s", fault_kind(record->ExceptionCode, access).c_str(),
                  writing->record);
    place(where, sizeof where, writing->record_address);
  }
  int length = std::snprintf(line, sizeof line, "winehost: %s: module fault: %s at %s (exception 0x%08lX)\n",
                             faulting_routine && !faulting_routine->empty() ? faulting_routine->c_str()
                                                                            : "outside module code",
                             kind, where, record->ExceptionCode);
  DWORD written = 0;
  // ExitProcess does not flush the C library's buffers, so output printed before the fault would
  // be lost without this.
  std::fflush(stdout);
  // snprintf returns the length the full text needed, which may exceed the buffer; the cap keeps
  // the write to the 511 characters it can hold.
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(length < int(sizeof line) ? length : sizeof line - 1), &written,
            nullptr);
  ExitProcess(4);
}

// Carries the work in and its result out through the thread's single pointer argument. It lives on
// the stack of on_fresh_thread, which waits for the thread to end before it returns.
struct Job {
  const std::function<int()>* work;
  int status;
};

DWORD WINAPI run_job(void* data) {
  auto* job = static_cast<Job*>(data);
  job->status = (*job->work)();
  return 0;
}

// ImageBase and SizeOfImage as the file states them.
void read_file_header(const std::string& path, uint32_t& image_base, uint32_t& image_size) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) fail(path + ": cannot open the module");
  unsigned char head[1024] = {};
  size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  auto word = [&](size_t at) -> uint32_t {
    if (at + 4 > got) fail(path + ": not a PE file");
    return uint32_t(head[at]) | uint32_t(head[at + 1]) << 8 | uint32_t(head[at + 2]) << 16 | uint32_t(head[at + 3]) << 24;
  };
  uint32_t pe = word(0x3C);
  // The limit keeps the fields read below inside the buffer: the furthest ends at 900 + 24 + 56 +
  // 4 = 984, under 1024. A shorter file is caught by word itself.
  if (pe > 900 || word(pe) != 0x4550) fail(path + ": not a PE file");
  // 24 skips the 4-byte signature and the 20-byte file header; 28 and 56 are offsets into the
  // 32-bit optional header.
  image_base = word(pe + 24 + 28);
  image_size = word(pe + 24 + 56);
}

}  // namespace

void fail(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "winehost: %s\n", message.c_str());
  std::fflush(stderr);
  ExitProcess(3);
}

LoadedModule load_module(const std::string& path, bool relocate) {
  LoadedModule m;
  m.path = path;
  uint32_t file_size = 0;
  read_file_header(path, m.preferred_base, file_size);
  // The reservation is kept for the life of the process. Remembering it lets a second relocated
  // load skip VirtualAlloc, which would fail on a range already reserved.
  static uint32_t held_base = 0;
  if (relocate && held_base != m.preferred_base) {
    // Hold the preferred range so the loader must place the module elsewhere.
    void* held = VirtualAlloc(reinterpret_cast<void*>(uintptr_t(m.preferred_base)), file_size, MEM_RESERVE,
                              PAGE_NOACCESS);
    if (!held) fail("cannot reserve the module's preferred base to force a relocation");
    held_base = m.preferred_base;
  }
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) fail(path + ": LoadLibraryA failed (error " + std::to_string(GetLastError()) + ")");
  m.handle = module;
  m.base = uint32_t(uintptr_t(module));
  if (relocate && m.base == m.preferred_base) fail("the module was not moved away from its reserved preferred base");
  if (!relocate && m.base != m.preferred_base) fail("the module was not loaded at its preferred base");
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const char*>(module) + dos->e_lfanew);
  m.size = nt->OptionalHeader.SizeOfImage;
  m.entry = nt->OptionalHeader.AddressOfEntryPoint ? m.base + nt->OptionalHeader.AddressOfEntryPoint : 0;

  auto find = [&](const char* name, WORD ordinal) {
    FARPROC by_name = GetProcAddress(module, name);
    FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    if (!by_name) fail(std::string("the module exports no ") + name);
    if (by_name != by_ordinal)
      fail(std::string(name) + " by name and ordinal " + std::to_string(ordinal) + " are different addresses");
    return uint32_t(uintptr_t(by_name));
  };
  m.import_table = find("ImportTable", 1);
  m.linkage = find("Linkage", 2);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    // Only sections the module may write are copied; the others cannot be changed by its plain
    // stores.
    if (!(section->Characteristics & IMAGE_SCN_MEM_WRITE)) continue;
    uint32_t size = section->Misc.VirtualSize ? section->Misc.VirtualSize : section->SizeOfRawData;
    const auto* bytes = reinterpret_cast<const uint8_t*>(uintptr_t(m.base + section->VirtualAddress));
    m.writable.push_back({m.base + section->VirtualAddress, std::vector<uint8_t>(bytes, bytes + size)});
  }
  return m;
}

// The library is never freed, so the address stays good for the rest of the process.
uint32_t system_routine(const char* library, const char* name) {
  HMODULE module = LoadLibraryA(library);
  FARPROC routine = module ? GetProcAddress(module, name) : nullptr;
  if (!routine) fail(std::string(library) + " has no " + name);
  return uint32_t(uintptr_t(routine));
}

bool wsprintf_bound(const LoadedModule& m) {
  FARPROC real = GetProcAddress(GetModuleHandleA("user32.dll"), "wsprintfA");
  auto* base = reinterpret_cast<const char*>(uintptr_t(m.base));
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  bool found = false;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
    if (lstrcmpiA(base + d->Name, "USER32.dll") != 0) continue;
    // The loader overwrites the FirstThunk slots with addresses, so names are read from the
    // parallel OriginalFirstThunk table, and both pointers advance together to pair each name with
    // its slot.
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
      auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (lstrcmpA(reinterpret_cast<const char*>(by_name->Name), "wsprintfA") == 0)
        found = slots->u1.Function == uint32_t(uintptr_t(real));
    }
  }
  // Without the test of real, an empty slot would match a failed lookup, both being zero.
  return found && real;
}

void write_into_module(const HostWrite& write, const void* bytes) {
  // The fences keep the compiler from moving the store out from between.
  host_writing = &write;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(reinterpret_cast<void*>(uintptr_t(write.address)), bytes, write.length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  host_writing = nullptr;
}

// Only section contents go back, at the addresses recorded on loading, so the module must still be
// mapped there. Memory it allocated elsewhere is untouched.
void restore_writable_data(const LoadedModule& m) {
  for (const LoadedModule::Data& data : m.writable)
    std::memcpy(reinterpret_cast<void*>(uintptr_t(data.address)), data.bytes.data(), data.bytes.size());
}

namespace {

// There is one flag and one jump buffer, so guarded runs must not nest or overlap, and the work
// must fault on the thread that called run_guarded.
bool guarding = false;
void* guard_jump[5];

// Outside a guarded run the exception passes on, in the end to on_unhandled. Inside one, the flag
// is cleared before the jump so that a later exception is not sent back to a frame that has ended.
LONG WINAPI on_guarded_exception(EXCEPTION_POINTERS*) {
  if (!guarding) return EXCEPTION_CONTINUE_SEARCH;
  guarding = false;
  __builtin_longjmp(guard_jump, 1);
}

}  // namespace

// Rounds up to whole pages and adds one that is closed. For 5000 bytes, pages is 2, three are
// committed, the third is closed, and the result is block + 3192, so byte 5000 would fall at
// offset 8192.
uint8_t* guarded_buffer(uint32_t size) {
  const uint32_t page = 0x1000, pages = (size + page - 1) / page;
  auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, (pages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD old = 0;
  if (!block || !VirtualProtect(block + pages * page, page, PAGE_NOACCESS, &old)) fail("cannot make a guarded buffer");
  return block + pages * page - size;
}

bool run_guarded(void (*work)(void*), void* data) {
  static void* handler = AddVectoredExceptionHandler(1, on_guarded_exception);
  if (!handler) fail("cannot add an exception handler");
  // Returns 0 when the jump point is set and 1 when the handler jumps back, which abandons the
  // work's frames without running their destructors.
  if (__builtin_setjmp(guard_jump)) return false;
  guarding = true;
  work(data);
  guarding = false;
  return true;
}

std::string fault_kind(uint32_t code, uint32_t access) {
  switch (code) {
    case STATUS_PRIVILEGED_INSTRUCTION: return "privileged instruction";
    case STATUS_ACCESS_VIOLATION:
      return access == 1 ? "write violation" : access == 8 ? "execute violation" : "read violation";
    case STATUS_STACK_OVERFLOW: return "stack overflow";
    case STATUS_BREAKPOINT: return "breakpoint";
    case STATUS_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case STATUS_INTEGER_DIVIDE_BY_ZERO: return "integer divide by zero";
    case STATUS_INTEGER_OVERFLOW: return "integer overflow";
    case STATUS_FLOAT_DIVIDE_BY_ZERO: return "x87 divide by zero";
    case STATUS_FLOAT_INVALID_OPERATION: return "x87 invalid operation";
    case STATUS_FLOAT_OVERFLOW: return "x87 overflow";
    case STATUS_FLOAT_UNDERFLOW: return "x87 underflow";
    case STATUS_FLOAT_INEXACT_RESULT: return "x87 inexact result";
    case STATUS_FLOAT_DENORMAL_OPERAND: return "x87 denormal operand";
    case STATUS_FLOAT_STACK_CHECK: return "x87 stack check";
  }
  char text[32];
  std::snprintf(text, sizeof text, "exception 0x%08X", unsigned(code));
  return text;
}

void prevent_data_execution() {
  constexpr DWORD kEnable = 1;  // PROCESS_DEP_ENABLE
  using Policy = BOOL(WINAPI*)(DWORD);
  // The routine is looked up at run time, so a system that lacks it gets the error below.
  auto set_policy = reinterpret_cast<Policy>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetProcessDEPPolicy")));
  if (!set_policy || !set_policy(kEnable))
    fail("cannot turn on data execution prevention (error " + std::to_string(GetLastError()) + ")");
}

int on_fresh_thread(const std::function<int()>& work) {
  Job job{&work, 0};
  HANDLE thread = CreateThread(nullptr, 1 << 20, run_job, &job, 0, nullptr);
  if (!thread) fail("cannot start the host thread");
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return job.status;
}

// The filter covers every thread of the process. The error mode suppresses the system's message
// boxes, which would otherwise hold up an unattended run. A null module is allowed: addresses are
// then printed whole.
void report_faults(const LoadedModule* module, const std::string* calling) {
  faulting_module = module;
  faulting_routine = calling;
  SetUnhandledExceptionFilter(on_unhandled);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace winehost
