// KERNEL32's rows: what runtimes call at load and at run time. Each handler
// behaves as Windows does (Wine is the reference) on one thread that never
// waits: a wait that could only end by another thread is a fault.
#include <algorithm>
#include <cstring>

#include "machine/access.h"
#include "machine/hex.h"
#include "machine/memory_layout.h"
#include "machine/thread_block.h"
#include "windows/process.h"
#include "windows/text.h"

namespace gaugehost::windows {
namespace {

constexpr uint32_t kTrue = 1, kFalse = 0;
constexpr uint32_t HEAP_ZERO_MEMORY = 0x08, HEAP_REALLOC_IN_PLACE_ONLY = 0x10;

// Sets the last error and hands back the result in one expression. The default 0 serves as NULL or
// FALSE; calls whose failure value differs pass their own.
uint32_t fail(Process& p, uint32_t error, uint32_t result = 0) {
  p.set_last_error(error);
  return result;
}

// ---- Errors.
uint32_t get_last_error(Process& p, Machine&, const StackArgs&) { return p.last_error(); }
// The Windows function returns nothing, so the 0 is only there to fill the handler's result.
uint32_t set_last_error(Process& p, Machine&, const StackArgs& a) {
  p.set_last_error(a.word(0));
  return 0;
}

// ---- Modules.
std::string module_name_argument(Machine& m, uint32_t address, bool wide) {
  // Both forms end as a narrow string, so the A and W calls share one lookup. At most 260
  // characters are read from the module's memory.
  return wide ? narrow_wide_string(m, address, 260) : m.read_cstring(address, 260);
}

// A null name means the process image and leaves the last error alone. No reference is counted
// here, unlike in load_library.
uint32_t get_module_handle(Process& p, Machine& m, const StackArgs& a, bool wide) {
  if (a.word(0) == 0) return p.process_image();
  const Process::Module* module = p.module_named(module_name_argument(m, a.word(0), wide));
  return module ? module->base : fail(p, ERROR_MOD_NOT_FOUND);
}
uint32_t get_module_handle_a(Process& p, Machine& m, const StackArgs& a) { return get_module_handle(p, m, a, false); }
uint32_t get_module_handle_w(Process& p, Machine& m, const StackArgs& a) { return get_module_handle(p, m, a, true); }

// Finds only modules the process already knows and reads no file. Each success adds a reference
// for free_library to take away.
uint32_t load_library(Process& p, Machine& m, const StackArgs& a, bool wide) {
  if (a.word(0) == 0) return fail(p, ERROR_INVALID_PARAMETER);
  const Process::Module* named = p.module_named(module_name_argument(m, a.word(0), wide));
  if (!named) return fail(p, ERROR_MOD_NOT_FOUND);
  // module_named gives a const pointer, so the module is looked up again by its base to change the
  // count.
  Process::Module* module = p.module_at(named->base);
  ++module->references;
  return module->base;
}
uint32_t load_library_a(Process& p, Machine& m, const StackArgs& a) { return load_library(p, m, a, false); }
uint32_t load_library_w(Process& p, Machine& m, const StackArgs& a) { return load_library(p, m, a, true); }

// The count stops at 1: after two loads on top of the host's reference it is 3, two calls bring it
// to 1, and a further call still answers TRUE without lowering it.
uint32_t free_library(Process& p, Machine&, const StackArgs& a) {
  Process::Module* module = p.module_at(a.word(0));
  if (!module) return fail(p, ERROR_MOD_NOT_FOUND, kFalse);
  // The host's DLLs and the gauge stay loaded: the host holds a reference to each.
  if (module->references > 1) --module->references;
  return kTrue;
}

uint32_t get_proc_address(Process& p, Machine& m, const StackArgs& a) {
  const uint32_t handle = a.word(0), name = a.word(1);
  Process::Module* module = handle ? p.module_at(handle) : p.module_at(p.process_image());
  if (!module) return fail(p, ERROR_MOD_NOT_FOUND);
  // A value below 0x10000 is an ordinal and not a pointer, as in Windows, and is looked up as "#"
  // and its number: 12 becomes "#12".
  const std::string wanted = name < 0x10000 ? "#" + std::to_string(name) : m.read_cstring(name, 4096);
  const std::optional<uint32_t> address = p.export_address(*module, wanted);
  // An export whose address is 0 counts as not found, since the caller could not tell it from a
  // failure.
  return address && *address ? *address : fail(p, ERROR_PROC_NOT_FOUND);
}

// ---- Critical sections: RTL_CRITICAL_SECTION, 24 bytes, kept as Windows
// keeps it (LockCount starts at -1 and counts the entries).
struct CriticalSection {
  uint32_t debug_info;
  int32_t lock_count;
  int32_t recursion_count;
  uint32_t owning_thread;
  uint32_t lock_semaphore;
  uint32_t spin_count;
};
// read_section and write_section copy the struct byte for byte to and from the module's memory, so
// its six fields of 4 bytes must lie here exactly as they do there.
static_assert(sizeof(CriticalSection) == 24);

CriticalSection read_section(Machine& m, uint32_t address) {
  CriticalSection cs;
  m.read(address, std::span(reinterpret_cast<uint8_t*>(&cs), sizeof cs));
  return cs;
}
void write_section(Machine& m, uint32_t address, const CriticalSection& cs) {
  m.write_as_guest(address, std::span(reinterpret_cast<const uint8_t*>(&cs), sizeof cs));
}

// Any earlier contents are overwritten, and the record of where it was entered is dropped with
// them. The address joins critical_sections until it is deleted.
uint32_t initialize_critical_section(Process& p, Machine& m, const StackArgs& a) {
  write_section(m, a.word(0), {.debug_info = 0, .lock_count = -1, .recursion_count = 0, .owning_thread = 0,
                               .lock_semaphore = 0, .spin_count = 0});
  p.critical_sections.insert(a.word(0));
  p.lock_sites.erase(a.word(0));
  return 0;
}
// The spin count is not stored: with a single thread there is nobody to spin for. Unlike the plain
// form, this one returns a value, TRUE.
uint32_t initialize_critical_section_and_spin_count(Process& p, Machine& m, const StackArgs& a) {
  initialize_critical_section(p, m, a);
  return kTrue;
}
// Leaves the memory in the same state as a fresh section and forgets both the section and its
// entry site.
uint32_t delete_critical_section(Process& p, Machine& m, const StackArgs& a) {
  write_section(m, a.word(0), {.debug_info = 0, .lock_count = -1, .recursion_count = 0, .owning_thread = 0,
                               .lock_semaphore = 0, .spin_count = 0});
  p.critical_sections.erase(a.word(0));
  p.lock_sites.erase(a.word(0));
  return 0;
}
// Entering twice takes lock_count from -1 to 0 to 1 and recursion_count from 0 to 1 to 2. Leaving
// twice takes them back to -1 and 0, and only the last leave clears the owner.
uint32_t enter_critical_section(Process& p, Machine& m, const StackArgs& a) {
  CriticalSection cs = read_section(m, a.word(0));
  if (cs.owning_thread == kThreadId) {
    ++cs.recursion_count;
  } else if (cs.lock_count < 0 && cs.owning_thread == 0) {
    cs.owning_thread = kThreadId;
    cs.recursion_count = 1;
    // Noted for the outermost entry only, so a lock still held points to the call that first took
    // it, not to a nested one.
    p.lock_sites[a.word(0)] = p.call_site();
  } else {
    // Thrown before anything is written, so the section still shows the state that led to the
    // wait.
    throw GuestFault("", 0, "the critical section at " + hex32(a.word(0)) + " is held by thread " +
                                hex32(cs.owning_thread) + ", which is not running: the process would wait forever");
  }
  ++cs.lock_count;
  write_section(m, a.word(0), cs);
  return 0;
}
uint32_t leave_critical_section(Process& p, Machine& m, const StackArgs& a) {
  CriticalSection cs = read_section(m, a.word(0));
  if (--cs.recursion_count <= 0) {
    cs.recursion_count = 0;
    cs.owning_thread = 0;
    // The site lasts as long as the lock is held: what remains in lock_sites are sections entered
    // and not yet left.
    p.lock_sites.erase(a.word(0));
  }
  --cs.lock_count;
  write_section(m, a.word(0), cs);
  return 0;
}

// ---- TLS slots: 64 in the thread block, 1024 more in their block.
uint32_t tls_slot_address(Machine& m, uint32_t index) {
  if (index < kTlsSlots) return layout::thread_block + offsetof(ThreadBlock, tls_slots) + 4 * index;
  // The second block is found through a pointer in the thread block, and its own count starts at
  // 0: index 70 is its slot 6, at offset 24.
  return m.read32(layout::thread_block + offsetof(ThreadBlock, tls_expansion_slots)) + 4 * (index - kTlsSlots);
}
uint32_t tls_alloc(Process& p, Machine& m, const StackArgs&) {
  // The lowest free index is taken, so one that was freed is soon handed out again.
  auto free = std::find(p.tls_in_use.begin(), p.tls_in_use.end(), false);
  if (free == p.tls_in_use.end()) return fail(p, ERROR_NO_MORE_ITEMS, 0xffffffff);
  const uint32_t index = uint32_t(free - p.tls_in_use.begin());
  *free = true;
  // Cleared here as well as in tls_free, because tls_set_value checks only the range and may have
  // written to the slot while it was not allocated.
  m.write32(tls_slot_address(m, index), 0);
  p.tls_sites[index] = p.call_site();
  return index;
}
uint32_t tls_free(Process& p, Machine& m, const StackArgs& a) {
  const uint32_t index = a.word(0);
  // The range test must come first, since it guards the lookup in tls_in_use. Freeing an index
  // twice fails on the second part.
  if (index >= Process::kTlsSlotCount || !p.tls_in_use[index]) return fail(p, ERROR_INVALID_PARAMETER, kFalse);
  p.tls_in_use[index] = false;
  p.tls_sites.erase(index);
  m.write32(tls_slot_address(m, index), 0);
  return kTrue;
}
// Only the range is checked, not whether the slot is allocated; a free slot normally reads 0, as
// tls_free clears it.
uint32_t tls_get_value(Process& p, Machine& m, const StackArgs& a) {
  const uint32_t index = a.word(0);
  if (index >= Process::kTlsSlotCount) return fail(p, ERROR_INVALID_PARAMETER);
  // A success clears the last error, so that a 0 read from a slot can be
  // told from a failure.
  p.set_last_error(ERROR_SUCCESS);
  return m.read32(tls_slot_address(m, index));
}
// On success the last error is left as it was, unlike in tls_get_value.
uint32_t tls_set_value(Process& p, Machine& m, const StackArgs& a) {
  const uint32_t index = a.word(0);
  if (index >= Process::kTlsSlotCount) return fail(p, ERROR_INVALID_PARAMETER, kFalse);
  m.write32(tls_slot_address(m, index), a.word(1));
  return kTrue;
}

// ---- Memory: VirtualQuery and VirtualProtect over the pages as mapped.
constexpr uint32_t PAGE_NOACCESS = 0x01, PAGE_READONLY = 0x02, PAGE_READWRITE = 0x04, PAGE_WRITECOPY = 0x08,
                   PAGE_EXECUTE = 0x10, PAGE_EXECUTE_READ = 0x20, PAGE_EXECUTE_READWRITE = 0x40,
                   PAGE_EXECUTE_WRITECOPY = 0x80;
constexpr uint32_t MEM_COMMIT = 0x1000, MEM_FREE = 0x10000, MEM_PRIVATE = 0x20000, MEM_IMAGE = 0x1000000;

// Image pages that can be written are reported as write-copy, private ones as plain read-write.
// Without read access the answer is PAGE_NOACCESS whatever the other bits say.
uint32_t protection_of(uint32_t access, bool image) {
  const bool w = access & access_write, x = access & access_execute;
  if (!(access & access_read)) return PAGE_NOACCESS;
  if (x) return w ? (image ? PAGE_EXECUTE_WRITECOPY : PAGE_EXECUTE_READWRITE) : PAGE_EXECUTE_READ;
  return w ? (image ? PAGE_WRITECOPY : PAGE_READWRITE) : PAGE_READONLY;
}
// Several protections share one access, so the way back through protection_of need not give the
// same value: PAGE_READWRITE set on an image page is reported later as PAGE_WRITECOPY, and
// PAGE_EXECUTE as PAGE_EXECUTE_READ. A value with extra bits, such as 0x104, matches no case and
// gives nothing.
std::optional<uint32_t> access_of(uint32_t protection) {
  switch (protection) {
    case PAGE_NOACCESS: return access_none;
    case PAGE_READONLY: return access_read;
    case PAGE_READWRITE: case PAGE_WRITECOPY: return access_read | access_write;
    case PAGE_EXECUTE: case PAGE_EXECUTE_READ: return access_read | access_execute;
    case PAGE_EXECUTE_READWRITE: case PAGE_EXECUTE_WRITECOPY: return access_read | access_write | access_execute;
    default: return std::nullopt;
  }
}

uint32_t virtual_query(Process& p, Machine& m, const StackArgs& a) {
  const uint32_t address = a.word(0), info = a.word(1), length = a.word(2);
  constexpr uint32_t size = 28;  // MEMORY_BASIC_INFORMATION
  // The buffer's length is judged before the address, so a call wrong in both ways reports
  // ERROR_BAD_LENGTH.
  if (length < size) return fail(p, ERROR_BAD_LENGTH);
  if (address >= 0x7fff0000) return fail(p, ERROR_INVALID_PARAMETER);
  const uint32_t page = address & ~(layout::page_size - 1);
  // The seven words follow MEMORY_BASIC_INFORMATION on a 32-bit system: base address, allocation
  // base, allocation protection, region size, state, protection, type. Words not set below stay 0.
  uint32_t words[7] = {};
  if (auto region = m.region_at(address)) {
    const uint32_t protection = protection_of(region->access, region->image);
    words[0] = page;
    // An image region reports the base of its whole image, so a caller can get from any address in
    // a module to the module itself. Other regions report their own start.
    words[1] = region->image ? region->allocation_base : uint32_t(region->begin);
    words[2] = region->image ? PAGE_EXECUTE_WRITECOPY : protection;
    // The size counts from the page asked about, not from the start of the region, so base plus
    // size is the region's end.
    words[3] = uint32_t(region->end - page);
    words[4] = MEM_COMMIT;
    words[5] = protection;
    words[6] = region->image ? MEM_IMAGE : MEM_PRIVATE;
  } else {
    // A free range has no region to give its end, so it is walked page by page up to the next
    // mapped page or the end of user space.
    uint32_t end = page + layout::page_size;
    while (end < 0x7fff0000 && !m.region_at(end)) end += layout::page_size;
    words[0] = page;
    words[2] = 0;
    words[3] = end - page;
    words[4] = MEM_FREE;
    words[5] = PAGE_NOACCESS;
  }
  m.write_as_guest(info, std::span(reinterpret_cast<const uint8_t*>(words), size));
  return size;
}

uint32_t virtual_protect(Process& p, Machine& m, const StackArgs& a) {
  const uint32_t address = a.word(0), size = a.word(1), protection = a.word(2), old = a.word(3);
  const std::optional<uint32_t> access = access_of(protection);
  if (!access) return fail(p, ERROR_INVALID_PARAMETER, kFalse);
  const auto region = m.region_at(address);
  if (!region) return fail(p, ERROR_INVALID_ADDRESS, kFalse);
  // Worked out before the change is made, as this is the protection the caller gets back and may
  // later restore.
  const uint32_t before = protection_of(region->access, region->image);
  if (old == 0) return fail(p, ERROR_INVALID_PARAMETER, kFalse);
  m.write_as_guest(old, std::span(reinterpret_cast<const uint8_t*>(&before), 4));
  // The old protection has been written by now, so it is there even when the pages cannot be
  // changed.
  if (!m.protect(address, size, *access)) return fail(p, ERROR_INVALID_ADDRESS, kFalse);
  return kTrue;
}

// ---- Heaps.
uint32_t get_process_heap(Process& p, Machine&, const StackArgs&) { return p.heaps().process_heap(); }
// The options and sizes the caller passes are not used; a heap here is only a handle that its
// blocks are counted under.
uint32_t heap_create(Process& p, Machine&, const StackArgs&) { return p.heaps().create(); }
uint32_t heap_destroy(Process& p, Machine&, const StackArgs& a) {
  return p.heaps().destroy(a.word(0)) ? kTrue : fail(p, ERROR_INVALID_HANDLE, kFalse);
}
// The arguments are heap, flags and size, in that order. A handle of no heap also ends as
// ERROR_NOT_ENOUGH_MEMORY, since allocate answers 0 for both.
uint32_t heap_alloc(Process& p, Machine&, const StackArgs& a) {
  const uint32_t block = p.heaps().allocate(a.word(0), a.word(2), a.word(1) & HEAP_ZERO_MEMORY);
  return block ? block : fail(p, ERROR_NOT_ENOUGH_MEMORY);
}
uint32_t heap_re_alloc(Process& p, Machine&, const StackArgs& a) {
  const uint32_t flags = a.word(1);
  // reallocate answers 0 both for a bad pointer and for lack of space, so the block is looked up
  // first to give each its own error.
  if (!p.heaps().size_of(a.word(0), a.word(2))) {
    // The verifying heap stops the run inside this call, so the error after it is reached only
    // with a heap that lets the call merely fail.
    p.heaps().refused(a.word(0), a.word(2));
    return fail(p, ERROR_INVALID_PARAMETER);
  }
  const uint32_t block = p.heaps().reallocate(a.word(0), a.word(2), a.word(3), flags & HEAP_ZERO_MEMORY,
                                              flags & HEAP_REALLOC_IN_PLACE_ONLY);
  return block ? block : fail(p, ERROR_NOT_ENOUGH_MEMORY);
}
uint32_t heap_free(Process& p, Machine&, const StackArgs& a) {
  // Freeing a null pointer succeeds and never reaches refused, so the verifying heap does not stop
  // on it.
  if (a.word(2) == 0) return kTrue;
  if (p.heaps().free(a.word(0), a.word(2))) return kTrue;
  p.heaps().refused(a.word(0), a.word(2));
  return fail(p, ERROR_INVALID_PARAMETER, kFalse);
}
// Gives the size as asked for, not the rounded capacity. The failure value is 0xffffffff because 0
// is a valid size.
uint32_t heap_size(Process& p, Machine&, const StackArgs& a) {
  const auto size = p.heaps().size_of(a.word(0), a.word(2));
  if (size) return *size;
  p.heaps().refused(a.word(0), a.word(2));
  return fail(p, ERROR_INVALID_PARAMETER, 0xffffffff);
}

// ---- Threads, handles and waits.
uint32_t get_current_thread_id(Process&, Machine&, const StackArgs&) { return kThreadId; }
uint32_t get_current_process_id(Process&, Machine&, const StackArgs&) { return kProcessId; }
// Returns at once whatever the time asked for: no other thread could use the pause.
uint32_t sleep(Process&, Machine&, const StackArgs&) { return 0; }
// The counts are read as signed, so a value of 0x80000000 or more is negative and refused. An
// initial count equal to the maximum is allowed.
uint32_t create_semaphore(Process& p, Machine&, const StackArgs& a) {
  const int32_t initial = int32_t(a.word(1)), maximum = int32_t(a.word(2));
  if (maximum <= 0 || initial < 0 || initial > maximum) return fail(p, ERROR_INVALID_PARAMETER);
  const uint32_t handle = p.new_handle();
  p.semaphores[handle] = {.count = initial, .maximum = maximum};
  return handle;
}
uint32_t release_semaphore(Process& p, Machine& m, const StackArgs& a) {
  auto it = p.semaphores.find(a.word(0));
  if (it == p.semaphores.end()) return fail(p, ERROR_INVALID_HANDLE, kFalse);
  const int32_t count = int32_t(a.word(1));
  // Compares with the room left instead of adding first, which could overflow: with 3 of 5 taken
  // up, releasing 3 exceeds the room of 2 and fails, leaving the count at 3.
  if (count <= 0 || count > it->second.maximum - it->second.count) return fail(p, ERROR_TOO_MANY_POSTS, kFalse);
  // The count from before the release is what the caller gets, so it is written before the
  // addition. A null pointer means it is not wanted.
  if (a.word(2)) m.write_as_guest(a.word(2), std::span(reinterpret_cast<const uint8_t*>(&it->second.count), 4));
  it->second.count += count;
  return kTrue;
}
// A count above 0 is taken at once. At 0 the timeout decides: an infinite wait stops the run with
// a fault, and any other wait times out immediately without time passing.
uint32_t wait_for_single_object(Process& p, Machine&, const StackArgs& a) {
  constexpr uint32_t WAIT_OBJECT_0 = 0, WAIT_TIMEOUT = 258, WAIT_FAILED = 0xffffffff;
  auto it = p.semaphores.find(a.word(0));
  if (it == p.semaphores.end()) return fail(p, ERROR_INVALID_HANDLE, WAIT_FAILED);
  if (it->second.count > 0) {
    --it->second.count;
    return WAIT_OBJECT_0;
  }
  if (a.word(1) == 0xffffffff)
    throw GuestFault("", 0, "waits forever for semaphore " + hex32(a.word(0)) + ", which no other thread can release");
  return WAIT_TIMEOUT;  // nothing else runs meanwhile to release it
}
// Semaphores are the only handles known here. erase answers how many it removed, so closing a
// handle twice fails the second time.
uint32_t close_handle(Process& p, Machine&, const StackArgs& a) {
  return p.semaphores.erase(a.word(0)) ? kTrue : fail(p, ERROR_INVALID_HANDLE, kFalse);
}
// Has no return because stop_process ends the run.
uint32_t exit_process(Process& p, Machine&, const StackArgs& a) {
  p.stop_process("the module ended the process (ExitProcess with code " + std::to_string(a.word(0)) + ")");
}

// ---- Code pages.
uint32_t is_dbcs_lead_byte_ex(Process& p, Machine&, const StackArgs& a) {
  // No byte is a lead byte in a single-byte code page or in UTF-8, so FALSE is the answer for
  // every page accepted; an unknown page differs only in the last error.
  if (!single_byte_code_page(a.word(0)) && a.word(0) != CP_UTF8) return fail(p, ERROR_INVALID_PARAMETER, kFalse);
  return kFalse;
}
// The two lengths are passed as signed numbers, because Windows takes -1 as a source length to
// mean text that ends at its zero.
uint32_t multi_byte_to_wide_char(Process& p, Machine& m, const StackArgs& a) {
  return multi_byte_to_wide(p, m, a.word(0), a.word(1), a.word(2), int32_t(a.word(3)), a.word(4), int32_t(a.word(5)));
}
// The last two arguments, the default character and the flag telling whether it was used, go on as
// addresses in the module's memory.
uint32_t wide_char_to_multi_byte(Process& p, Machine& m, const StackArgs& a) {
  return wide_to_multi_byte(p, m, a.word(0), a.word(1), a.word(2), int32_t(a.word(3)), a.word(4), int32_t(a.word(5)),
                            a.word(6), a.word(7));
}

constexpr auto S = Convention::stdcall;
// Each row names the DLL and the function, then the number of argument words, the convention, the
// handler and what a failure looks like. Under stdcall the called function removes its arguments,
// so the count must be the real one even where a handler ignores some of them, as HeapCreate's
// does with all 3; a wrong count would leave the caller's stack off by 4 bytes a word.
constexpr Row kKernel32Rows[] = {
    {"KERNEL32.dll", "CloseHandle", 1, S, close_handle, nullptr, "FALSE, ERROR_INVALID_HANDLE for a handle it did not give"},
    {"KERNEL32.dll", "CreateSemaphoreW", 4, S, create_semaphore, nullptr, "NULL, ERROR_INVALID_PARAMETER for counts out of order"},
    {"KERNEL32.dll", "DeleteCriticalSection", 1, S, delete_critical_section, nullptr, "none"},
    {"KERNEL32.dll", "EnterCriticalSection", 1, S, enter_critical_section, nullptr,
     "a fault when another thread holds it (nothing would ever release it)"},
    {"KERNEL32.dll", "ExitProcess", 1, S, exit_process, nullptr, "does not return: the run stops, naming the code"},
    {"KERNEL32.dll", "FreeLibrary", 1, S, free_library, nullptr, "FALSE, ERROR_MOD_NOT_FOUND for a handle of no module"},
    {"KERNEL32.dll", "GetCurrentProcessId", 0, S, get_current_process_id, nullptr, "none"},
    {"KERNEL32.dll", "GetCurrentThreadId", 0, S, get_current_thread_id, nullptr, "none"},
    {"KERNEL32.dll", "GetLastError", 0, S, get_last_error, nullptr, "none"},
    {"KERNEL32.dll", "GetModuleHandleA", 1, S, get_module_handle_a, nullptr, "NULL, ERROR_MOD_NOT_FOUND for a module not loaded"},
    {"KERNEL32.dll", "GetModuleHandleW", 1, S, get_module_handle_w, nullptr, "NULL, ERROR_MOD_NOT_FOUND for a module not loaded"},
    {"KERNEL32.dll", "GetProcAddress", 2, S, get_proc_address, nullptr,
     "NULL, ERROR_MOD_NOT_FOUND for a handle of no module, ERROR_PROC_NOT_FOUND for a name or ordinal it does not export"},
    {"KERNEL32.dll", "GetProcessHeap", 0, S, get_process_heap, nullptr, "none"},
    {"KERNEL32.dll", "HeapAlloc", 3, S, heap_alloc, nullptr, "NULL, ERROR_NOT_ENOUGH_MEMORY when the heap is spent"},
    {"KERNEL32.dll", "HeapCreate", 3, S, heap_create, nullptr, "none"},
    {"KERNEL32.dll", "HeapDestroy", 1, S, heap_destroy, nullptr, "FALSE, ERROR_INVALID_HANDLE for no heap or the process heap"},
    {"KERNEL32.dll", "HeapFree", 3, S, heap_free, nullptr, "FALSE, ERROR_INVALID_PARAMETER for a pointer that is no block of the heap"},
    {"KERNEL32.dll", "HeapReAlloc", 4, S, heap_re_alloc, nullptr,
     "NULL, ERROR_INVALID_PARAMETER for no block, ERROR_NOT_ENOUGH_MEMORY when it cannot grow; the block is kept"},
    {"KERNEL32.dll", "HeapSize", 3, S, heap_size, nullptr, "(SIZE_T)-1, ERROR_INVALID_PARAMETER for no block"},
    {"KERNEL32.dll", "InitializeCriticalSection", 1, S, initialize_critical_section, nullptr, "none"},
    {"KERNEL32.dll", "InitializeCriticalSectionAndSpinCount", 2, S, initialize_critical_section_and_spin_count, nullptr, "none"},
    {"KERNEL32.dll", "IsDBCSLeadByteEx", 2, S, is_dbcs_lead_byte_ex, nullptr, "FALSE, ERROR_INVALID_PARAMETER for an unknown code page"},
    {"KERNEL32.dll", "LeaveCriticalSection", 1, S, leave_critical_section, nullptr, "none"},
    {"KERNEL32.dll", "LoadLibraryA", 1, S, load_library_a, nullptr, "NULL, ERROR_MOD_NOT_FOUND for a DLL it cannot find"},
    {"KERNEL32.dll", "LoadLibraryW", 1, S, load_library_w, nullptr, "NULL, ERROR_MOD_NOT_FOUND for a DLL it cannot find"},
    {"KERNEL32.dll", "MultiByteToWideChar", 6, S, multi_byte_to_wide_char, nullptr,
     "0, ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS, ERROR_INSUFFICIENT_BUFFER or ERROR_NO_UNICODE_TRANSLATION"},
    {"KERNEL32.dll", "ReleaseSemaphore", 3, S, release_semaphore, nullptr,
     "FALSE, ERROR_INVALID_HANDLE for no semaphore, ERROR_TOO_MANY_POSTS past its maximum"},
    {"KERNEL32.dll", "SetLastError", 1, S, set_last_error, nullptr, "none"},
    {"KERNEL32.dll", "Sleep", 1, S, sleep, nullptr, "none"},
    {"KERNEL32.dll", "TlsAlloc", 0, S, tls_alloc, nullptr, "TLS_OUT_OF_INDEXES, ERROR_NO_MORE_ITEMS when all 1088 are taken"},
    {"KERNEL32.dll", "TlsFree", 1, S, tls_free, nullptr, "FALSE, ERROR_INVALID_PARAMETER for an index not allocated"},
    {"KERNEL32.dll", "TlsGetValue", 1, S, tls_get_value, nullptr,
     "0, ERROR_INVALID_PARAMETER past the last index; a success leaves ERROR_SUCCESS"},
    {"KERNEL32.dll", "TlsSetValue", 2, S, tls_set_value, nullptr, "FALSE, ERROR_INVALID_PARAMETER past the last index"},
    {"KERNEL32.dll", "VirtualProtect", 4, S, virtual_protect, nullptr,
     "FALSE, ERROR_INVALID_PARAMETER for an unknown protection or no old-protection pointer, ERROR_INVALID_ADDRESS for pages not mapped"},
    {"KERNEL32.dll", "VirtualQuery", 3, S, virtual_query, nullptr,
     "0, ERROR_BAD_LENGTH for a buffer under 28 bytes, ERROR_INVALID_PARAMETER above user space"},
    {"KERNEL32.dll", "WaitForSingleObject", 2, S, wait_for_single_object, nullptr,
     "WAIT_FAILED, ERROR_INVALID_HANDLE for no object; a fault for a wait no other thread could end"},
    {"KERNEL32.dll", "WideCharToMultiByte", 8, S, wide_char_to_multi_byte, nullptr,
     "0, ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS or ERROR_INSUFFICIENT_BUFFER"},
};

}  // namespace

// The span points into a constant table that lasts as long as the program, so callers may keep it.
std::span<const Row> kernel32_rows() { return kKernel32Rows; }

}  // namespace gaugehost::windows
