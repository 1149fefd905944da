/*
 * Wraps the Windows calls winehost needs: loading the module, finding routines, listing exports,
 * writing into the module and dealing with faults. Faults take one of two ways. While run_guarded
 * is armed, its vectored handler sees them first and jumps back with false; otherwise they can
 * reach the filter report_faults installs, which prints one line and ends the process with code 4.
 * Errors of the host's own go through fail, which ends it with code 3. The fault state is held in
 * file-level variables shared by the whole process.
 */
#include "winehost/windows.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <optional>
#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace winehost {

namespace {

// Pointers kept from report_faults, not copies: the objects must outlive the calls, and a change
// to the routine's name shows in the next fault line.
const LoadedModule* faulting_module = nullptr;
const std::string* faulting_routine = nullptr;
const HostWrite* volatile host_writing = nullptr;  // set while the host writes into a record

// Where an address lies: an offset into the module, or the address itself.
void place(char* where, size_t size, uint32_t address) {
  // The unsigned subtraction tests both ends at once, as an address below the base wraps to a huge
  // offset. With base 0x10000000 and size 0x5000, 0x10001234 prints as m+0x1234 and 0x0FFFFFFF as
  // itself.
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
  // For an access violation the first parameter is the kind of access (0 read, 1 write, 8 execute)
  // and the second the address touched, which is not the address of the instruction.
  uint32_t access = record->NumberParameters >= 1 ? uint32_t(record->ExceptionInformation[0]) : 0;
  static char where[32], kind[96];
  std::snprintf(kind, sizeof kind, "%s", fault_kind(record->ExceptionCode, access).c_str());
  place(where, sizeof where, address);
  // A host write the module's page protections refused: the record is named
  // and placed, not the host's own instruction.
  const HostWrite* writing = host_writing;
  const uint32_t target = record->NumberParameters >= 2 ? uint32_t(record->ExceptionInformation[1]) : 0;
  // The address touched must lie in the range being written; another fault during the write is
  // reported at its own instruction.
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
  // ExitProcess below does not flush this buffer, so without this the results printed before the
  // fault could be lost.
  std::fflush(stdout);
  // snprintf returns the length the whole line would have had, so a longer one is cut to the 511
  // characters the buffer holds.
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(length < int(sizeof line) ? length : sizeof line - 1), &written,
            nullptr);
  ExitProcess(4);
}

// Carries the work into the new thread and its status back. It lives on the stack of
// on_fresh_thread, which waits for the thread to end.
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
  // Read from the file because load_module needs both values before the loader runs, to hold the
  // preferred range.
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
  // Tested before word(pe), as a huge offset could wrap the bounds check there. At the limit of
  // 900 the last field read ends at byte 984, within the 1024 read.
  if (pe > 900 || word(pe) != 0x4550) fail(path + ": not a PE file");
  // 24 skips the 4-byte signature and the 20-byte file header; 28 and 56 are the fields' places in
  // the PE32 optional header. With pe at 0x80 they are read at 0xB4 and 0xD0.
  image_base = word(pe + 24 + 28);
  image_size = word(pe + 24 + 56);
}

// Whether no page of [base, base + size) is reserved or committed.
bool range_is_free(uint32_t base, uint32_t size) {
  // Counted in 64 bits, so a range that ends at the top of the address space does not wrap and the
  // loop ends. Each step goes on from the end of the region just queried.
  for (uint64_t at = base; at < uint64_t(base) + size;) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<void*>(uintptr_t(at)), &info, sizeof info) != sizeof info) return false;
    if (info.State != MEM_FREE) return false;
    at = uint64_t(uintptr_t(info.BaseAddress)) + info.RegionSize;
  }
  return true;
}

}  // namespace

// Does not return, and callers rely on it: they go on to use the handle or address just checked
// without another test.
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
  // The reservation is never released, so it still stands when a module with the same base is
  // loaded again, and is not made twice.
  static uint32_t held_base = 0;
  if (relocate && held_base != m.preferred_base) {
    // Hold the preferred range so the loader must place the module elsewhere.
    // A range the process holds in part already (one of Wine's own DLLs,
    // whose bases lie where ld's automatic ones do) moves it just as well.
    void* held = VirtualAlloc(reinterpret_cast<void*>(uintptr_t(m.preferred_base)), file_size, MEM_RESERVE,
                              PAGE_NOACCESS);
    // Taken at once, before the VirtualQuery in range_is_free can change the last error.
    const DWORD error = held ? 0 : GetLastError();
    if (held) held_base = m.preferred_base;
    else if (range_is_free(m.preferred_base, file_size))
      fail("cannot reserve the module's preferred base to force a relocation (error " + std::to_string(error) + ")");
  }
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) fail(path + ": LoadLibraryA failed (error " + std::to_string(GetLastError()) + ")");
  m.handle = module;
  m.base = uint32_t(uintptr_t(module));
  // Checks what the loader did, since holding the range only makes the move likely to be needed
  // and does not prove it.
  if (relocate && m.base == m.preferred_base) fail("the module was not moved away from its reserved preferred base");
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const char*>(module) + dos->e_lfanew);
  m.size = nt->OptionalHeader.SizeOfImage;
  // An entry point of 0 in the header means there is none, so it stays 0 and does not become the
  // module's base.
  m.entry = nt->OptionalHeader.AddressOfEntryPoint ? m.base + nt->OptionalHeader.AddressOfEntryPoint : 0;

  // Both lookups must give one address, so a module that exports the name under another ordinal is
  // refused at load. GetProcAddress takes an ordinal in place of the name pointer, which is what
  // MAKEINTRESOURCEA makes.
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
  return m;
}

void free_module(const LoadedModule& m) {
  if (!FreeLibrary(static_cast<HMODULE>(m.handle)))
    fail(m.path + ": FreeLibrary failed (error " + std::to_string(GetLastError()) + ")");
}

namespace {
using Lstrlen = int(WINAPI*)(const char*);
// Null while marking is off, which turns mark into a no-op.
Lstrlen marker = nullptr;
}  // namespace

void mark_calls(bool on) {
  // Through the address GetProcAddress gives, which is what the trace shows
  // a call of, as it shows the module's own calls.
  marker = nullptr;
  if (on) marker = reinterpret_cast<Lstrlen>(reinterpret_cast<void*>(system_routine("kernel32.dll", "lstrlenA")));
}

void mark(const std::string& text) {
  // lstrlenA changes nothing, so the call serves only as a line in the trace with the text as its
  // argument.
  if (marker) marker(("judge: " + text).c_str());
}

// The reference LoadLibraryA takes is never given back, so the address stays valid for the life of
// the process.
uint32_t system_routine(const char* library, const char* name) {
  HMODULE module = LoadLibraryA(library);
  FARPROC routine = module ? GetProcAddress(module, name) : nullptr;
  if (!routine) fail(std::string(library) + " has no " + name);
  return uint32_t(uintptr_t(routine));
}

namespace {

// A loaded module's export directory, read in place. Under Wine's call
// trace every call of msvcrt's string functions is traced, so what is done
// once per export here calls none: names are compared by hand.
struct Exports {
  // The pointers below lead straight into the mapped image and hold only while the module stays
  // loaded.
  HMODULE module = nullptr;
  const char* base = nullptr;
  uint32_t directory = 0, directory_size = 0;
  const IMAGE_EXPORT_DIRECTORY* table = nullptr;
  const DWORD* names = nullptr;
  const WORD* ordinals = nullptr;
  const DWORD* functions = nullptr;
  std::string name;  // as the directory names the module, less its extension
};

Exports exports_of(HMODULE module) {
  Exports e;
  e.module = module;
  e.base = reinterpret_cast<const char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(e.base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(e.base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // Without an export directory `table` stays null; it must be tested before the names are
  // searched or counted.
  if (!dir.VirtualAddress) return e;
  e.directory = dir.VirtualAddress;
  e.directory_size = dir.Size;
  e.table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(e.base + dir.VirtualAddress);
  e.names = reinterpret_cast<const DWORD*>(e.base + e.table->AddressOfNames);
  e.ordinals = reinterpret_cast<const WORD*>(e.base + e.table->AddressOfNameOrdinals);
  e.functions = reinterpret_cast<const DWORD*>(e.base + e.table->AddressOfFunctions);
  e.name = e.base + e.table->Name;
  // "KERNEL32.dll" becomes "KERNEL32", the form in which forwarders name a library.
  if (size_t dot = e.name.rfind('.'); dot != std::string::npos) e.name.resize(dot);
  return e;
}

// strcmp over [a, a_end) against the NUL-terminated b.
int compare_name(const char* a, const char* a_end, const char* b) {
  // Bytes compare as unsigned, and a name that is the start of another comes first: "Heap" against
  // "HeapFree" gives -1. find_name depends on this being the order of the table.
  for (; a != a_end && *b; ++a, ++b)
    if (*a != *b) return (unsigned char)*a < (unsigned char)*b ? -1 : 1;
  if (a != a_end) return 1;
  return *b ? -1 : 0;
}

// The index of the export named [name, name_end) in the (sorted) name
// table, or -1.
long find_name(const Exports& e, const char* name, const char* name_end) {
  // Signed, as `high` reaches -1 when the table is empty or the name sorts before its first entry.
  long low = 0, high = long(e.table->NumberOfNames) - 1;
  while (low <= high) {
    const long middle = (low + high) / 2;
    const int order = compare_name(name, name_end, e.base + e.names[middle]);
    if (order == 0) return middle;
    if (order < 0) high = middle - 1;
    else low = middle + 1;
  }
  return -1;
}

// Text built by hand in one buffer and written at once: the C runtime's
// printf writes each character through a traced call.
class Listing {
 public:
  // All 4 MiB are allocated up front; a listing that outgrows them ends the program instead of
  // being cut.
  Listing() : text_(1 << 22) {}
  Listing& operator<<(const char* piece) { return put(piece, nullptr); }
  // A null `end` means the piece runs to its NUL; otherwise [piece, end) is copied.
  Listing& put(const char* piece, const char* end) {
    for (; end ? piece != end : *piece != '\0'; ++piece) {
      if (used_ == text_.size()) fail("the list of exports outgrew its buffer");
      text_[used_++] = *piece;
    }
    return *this;
  }
  Listing& word(uint32_t value) {
    char digits[11] = "0x";
    // Highest digit first: the shift goes from 28 down to 0, so 0x7B comes out as 0x0000007B.
    for (int i = 0; i < 8; ++i) digits[2 + i] = "0123456789ABCDEF"[(value >> (28 - 4 * i)) & 0xF];
    digits[10] = '\0';
    return *this << digits;
  }
  void write() const { std::fwrite(text_.data(), 1, used_, stdout); }

 private:
  std::vector<char> text_;
  size_t used_ = 0;
};

// The export's forwarder ("NTDLL.RtlInitializeCriticalSection"), or null
// when the module itself holds it.
const char* forwarder(const Exports& e, long index) {
  // `index` is a place in the name table; the ordinals table turns it into a place in the
  // functions table, which may be ordered differently.
  const DWORD rva = e.functions[e.ordinals[index]];
  // An RVA inside the export directory itself marks a forwarder string and not code. The unsigned
  // subtraction covers both ends of the directory.
  return rva - e.directory < e.directory_size ? e.base + rva : nullptr;
}

}  // namespace

// Prints the modules with their bases first, then a line for each named export: the name asked
// for, the DLL and name that hold it in the end, and its address. Exports that have only an
// ordinal are not listed.
void print_exports(const std::vector<std::string>& dlls) {
  std::vector<Exports> modules;
  std::deque<Exports> targets;  // those forwarders lead to, kept in place as more are added
  Listing out;
  for (const std::string& dll : dlls) {
    HMODULE module = LoadLibraryA(dll.c_str());
    if (!module) fail(dll + ": LoadLibraryA failed (error " + std::to_string(GetLastError()) + ")");
    (out << "module " << dll.c_str() << " ").word(uint32_t(uintptr_t(module))) << "\n";
    modules.push_back(exports_of(module));
  }
  for (size_t m = 0; m < modules.size(); ++m) {
    // The reference holds because `modules` was filled by the loop above and grows no more.
    const Exports& own = modules[m];
    if (!own.table) continue;
    for (DWORD i = 0; i < own.table->NumberOfNames; ++i) {
      const char* name = own.base + own.names[i];
      // Follow the forwarders to the DLL that holds the function.
      const Exports* at = &own;
      long index = long(i);
      const char *function = name, *function_end = name;
      while (*function_end) ++function_end;
      // The limit ends a chain of forwarders that leads back to itself. Whatever stops the walk,
      // the line names the last holder reached.
      for (int hops = 0; hops < 8; ++hops) {
        const char* next = forwarder(*at, index);
        if (!next) break;
        const char* dot = nullptr;
        // The last dot parts library from function, so a library name with dots of its own stays
        // whole.
        for (const char* c = next; *c; ++c)
          if (*c == '.') dot = c;
        // "#" starts a forwarder by ordinal, which the name search cannot follow. At most 200
        // characters of library name and the 5 of ".dll" with its NUL fit in the 208 below.
        if (!dot || dot[1] == '#' || dot - next > 200) break;
        char library[208];
        std::memcpy(library, next, size_t(dot - next));
        std::memcpy(library + (dot - next), ".dll", 5);
        HMODULE target = LoadLibraryA(library);
        if (!target) break;
        const Exports* found = nullptr;
        // Matched by handle, so a DLL that many forwarders lead to has its directory read once.
        for (const Exports& t : targets)
          if (t.module == target) found = &t;
        if (!found) {
          targets.push_back(exports_of(target));
          found = &targets.back();
        }
        const char* end = dot + 1;
        while (*end) ++end;
        const long at_index = found->table ? find_name(*found, dot + 1, end) : -1;
        if (at_index < 0) break;
        // These change together, and only once the target is found, so that a break above leaves
        // module, index and name describing the same export.
        at = found;
        index = at_index;
        function = dot + 1;
        function_end = end;
      }
      // GetProcAddress follows forwarders itself, so the address does not depend on how far the
      // walk above came.
      const FARPROC address = GetProcAddress(own.module, name);
      (out << dlls[m].c_str() << "!" << name << " " << at->name.c_str() << ".").put(function, function_end) << " ";
      out.word(uint32_t(uintptr_t(address))) << "\n";
    }
  }
  out.write();
}

// Tells whether the module's import slot for wsprintfA holds user32's own address, by walking the
// import tables of the loaded image.
bool wsprintf_bound(const LoadedModule& m) {
  FARPROC real = GetProcAddress(GetModuleHandleA("user32.dll"), "wsprintfA");
  auto* base = reinterpret_cast<const char*>(uintptr_t(m.base));
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  bool found = false;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
    // DLL names are compared without regard to case, function names below with it.
    if (lstrcmpiA(base + d->Name, "USER32.dll") != 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
    // The two arrays run in step: entry k of the names says what slot k, filled in by the loader,
    // is bound to.
    for (; names->u1.AddressOfData; ++names, ++slots) {
      // An import by ordinal carries no name, and its value must not be followed as an address.
      if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
      auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (lstrcmpA(reinterpret_cast<const char*>(by_name->Name), "wsprintfA") == 0)
        found = slots->u1.Function == uint32_t(uintptr_t(real));
    }
  }
  // Testing `real` keeps an empty slot from counting as bound when user32 gave no address.
  return found && real;
}

// While host_writing is set, a write the module's pages refuse is reported by on_unhandled under
// the record's name. `write` must therefore live until the copy is done.
void write_into_module(const HostWrite& write, const void* bytes) {
  // The fences keep the compiler from moving the store out from between.
  host_writing = &write;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(reinterpret_cast<void*>(uintptr_t(write.address)), bytes, write.length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  host_writing = nullptr;
}

namespace {

// One flag and one jump buffer serve the whole process, so guarded calls cannot nest or run on two
// threads at once.
bool guarding = false;
void* guard_jump[5];

LONG WINAPI on_guarded_exception(EXCEPTION_POINTERS*) {
  if (!guarding) return EXCEPTION_CONTINUE_SEARCH;
  // Cleared before the jump, so a later fault outside a guarded call goes on to the other
  // handlers.
  guarding = false;
  // Lands in run_guarded's setjmp. The frames of the work are dropped on the way, and no
  // destructor in them runs.
  __builtin_longjmp(guard_jump, 1);
}

}  // namespace

// The buffer is pushed up against the no-access page, so its first byte past the end faults. For
// 100 bytes one page is made and the buffer starts 0xF9C into it; a write just before the start
// goes unnoticed.
uint8_t* guarded_buffer(uint32_t size) {
  const uint32_t page = 0x1000, pages = (size + page - 1) / page;
  auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, (pages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD old = 0;
  if (!block || !VirtualProtect(block + pages * page, page, PAGE_NOACCESS, &old)) fail("cannot make a guarded buffer");
  return block + pages * page - size;
}

bool run_guarded(void (*work)(void*), void* data) {
  // Static, so the handler is added once, on the first call. The 1 puts it at the front of the
  // vectored handlers, which run before the unhandled filter.
  static void* handler = AddVectoredExceptionHandler(1, on_guarded_exception);
  if (!handler) fail("cannot add an exception handler");
  if (__builtin_setjmp(guard_jump)) return false;
  // Armed only after the setjmp, as the handler must never find a jump buffer that is not yet
  // filled.
  guarding = true;
  work(data);
  guarding = false;
  return true;
}

// `access` matters only for an access violation, where a value other than 1 or 8 is named a read.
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

// With this on, a jump into data raises an access violation of the execute kind, which fault_kind
// names. The function is looked up by name, so a system that lacks it gets a message here.
void prevent_data_execution() {
  constexpr DWORD kEnable = 1;  // PROCESS_DEP_ENABLE
  using Policy = BOOL(WINAPI*)(DWORD);
  auto set_policy = reinterpret_cast<Policy>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetProcessDEPPolicy")));
  if (!set_policy || !set_policy(kEnable))
    fail("cannot turn on data execution prevention (error " + std::to_string(GetLastError()) + ")");
}

int on_fresh_thread(const std::function<int()>& work) {
  Job job{&work, 0};
  HANDLE thread = CreateThread(nullptr, 1 << 20, run_job, &job, 0, nullptr);
  if (!thread) fail("cannot start the host thread");
  // Waits without a limit because the thread uses `job` and `work`, which belong to this call and
  // its caller.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return job.status;
}

// A null module makes on_unhandled print whole addresses, and a null or empty routine name prints
// as "outside module code".
void report_faults(const LoadedModule* module, const std::string* calling) {
  faulting_module = module;
  faulting_routine = calling;
  SetUnhandledExceptionFilter(on_unhandled);
  // Keeps Windows from putting up an error box, which would hold the process until someone closed
  // it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace winehost
