// Where the machine puts its own memory in the guest's 32-bit address space.
// The module image may go anywhere else (page-aligned); load() refuses a base
// that would overlap one of the reserved areas below.
//
//   0x00000000-0x0000ffff  null area        never mapped: null pointers fault
//   0x60000000-0x60ffffff  host memory      allocate(writable): read/write, mapped as it grows
//   0x61000000-0x61ffffff  host constants   allocate(read-only): read only, mapped as it grows
//   0x7e000000-0x7e000fff  stack guard      never mapped: catches stack overflow
//   0x7e001000-0x7e010fff  stack            64 KiB, read/write, rebuilt for every call
//   0x7e011000-0x7e011fff  stack guard      never mapped: catches reads past the arguments
//   0x7f000000-0x7f00ffff  host code        read/execute: return address, user-mode entry, run end, stubs
//   0x7f010000-0x7f010fff  host tables      read only: the segment descriptor table
//
// The module runs in user mode (privilege level 3) with flat 4 GiB segments,
// as under Windows. Nothing the host relies on is writable by the module:
// results come back in registers (EAX, ST(0)), never through guest memory.
#pragma once

#include <cstdint>

namespace gaugehost::layout {

inline constexpr uint32_t page_size = 0x1000;

inline constexpr uint32_t null_area_end = 0x00010000;

inline constexpr uint32_t host_memory_begin = 0x60000000;
inline constexpr uint32_t host_constants_begin = 0x61000000;
inline constexpr uint32_t host_arena_size = 0x01000000;  // each of the two

inline constexpr uint32_t stack_guard_low = 0x7e000000;
inline constexpr uint32_t stack_begin = 0x7e001000;
inline constexpr uint32_t stack_size = 0x10000;
inline constexpr uint32_t stack_end = stack_begin + stack_size;
inline constexpr uint32_t stack_guard_high = stack_end;

inline constexpr uint32_t host_code_begin = 0x7f000000;
inline constexpr uint32_t host_code_size = 0x10000;
inline constexpr uint32_t host_code_end = host_code_begin + host_code_size;
inline constexpr uint32_t host_tables_begin = host_code_end;
inline constexpr uint32_t host_tables_size = page_size;

// Host code, byte by byte.
// The return address of every call into the module. It holds "int 0x2f;
// ret": the interrupt hands control to the host, which checks the call that
// has just returned and either sets up the next call of the same run (the
// ret then enters it) or ends the run there. A call counts as returned only
// when a ret reached this address.
inline constexpr uint32_t return_address = host_code_begin;
inline constexpr uint8_t return_vector = 0x2f;
// Where the machine enters user mode once, at start: an iretd run at
// privilege level 0 that lands on run_end at privilege level 3.
inline constexpr uint32_t user_mode_entry = host_code_begin + 0x10;
// The end address every run of the emulator is given. A sound run never
// gets there (the host ends it at the return address); a module that jumps
// here ends its run without returning. It holds int3, and it sits at the
// start of a page of its own because the emulator drops its translations
// around a run's end address after every run.
inline constexpr uint32_t run_end = host_code_begin + 0x1000;
// One stub per host function: int 0x2e, then ret / ret N, padded with int3.
inline constexpr uint32_t stubs_begin = host_code_begin + 0x2000;
inline constexpr uint32_t stub_size = 8;
inline constexpr uint32_t max_stubs = (host_code_end - stubs_begin) / stub_size;
inline constexpr uint8_t host_call_vector = 0x2e;

// The segment descriptor table and its selectors. Descriptors are written
// with their accessed bit set, so the CPU never writes the read-only table.
inline constexpr uint32_t descriptor_table = host_tables_begin;
inline constexpr uint16_t kernel_code_selector = 0x08;  // used only to enter user mode
inline constexpr uint16_t kernel_data_selector = 0x10;
inline constexpr uint16_t user_code_selector = 0x18 | 3;
inline constexpr uint16_t user_data_selector = 0x20 | 3;
inline constexpr uint32_t descriptor_count = 5;  // the null descriptor and the four above

struct Reserved {
  const char* name;
  uint32_t begin;
  uint32_t end;      // exclusive
  const char* hint;  // what a guest access here usually means, or ""
};

// Every area the module image must stay clear of.
inline constexpr Reserved reserved_areas[] = {
    {"null area", 0, null_area_end, "null pointer?"},
    {"host memory", host_memory_begin, host_memory_begin + host_arena_size, "beyond what the host allocated"},
    {"host constants", host_constants_begin, host_constants_begin + host_arena_size, "beyond what the host allocated"},
    {"stack guard page", stack_guard_low, stack_begin, "stack overflow?"},
    {"stack", stack_begin, stack_end, ""},
    {"stack guard page", stack_guard_high, stack_guard_high + page_size, "read past the arguments?"},
    {"host code", host_code_begin, host_code_end, ""},
    {"host tables", host_tables_begin, host_tables_begin + host_tables_size, ""},
};

}  // namespace gaugehost::layout
