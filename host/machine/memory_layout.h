// Where the machine puts its own memory in the guest's 32-bit address space.
// Like Windows, it keeps its own areas low (stack, heaps) and at the top of
// user space (the thread and process blocks), clear of the bases toolchains
// give DLLs (0x10000000, and ld's automatic bases 0x61300000-0x712C0000) and
// of Windows' own DLLs higher up. A module whose preferred base overlaps an
// area below is loaded elsewhere and relocated, as Windows does; an explicit
// base that overlaps one is refused.
//
//   0x00000000-0x0000ffff  null area        never mapped: null pointers fault
//   0x00010000-0x0001ffff  host code        read/execute: return address, user-mode entry, run end, stubs, routines
//   0x00020000-0x00020fff  host tables      read only: the segment descriptor table
//   0x00030000-0x00030fff  stack guard      never mapped: catches stack overflow
//   0x00031000-0x00040fff  stack            64 KiB, read/write, rebuilt for every call
//   0x00041000-0x00041fff  stack guard      never mapped: catches reads past the arguments
//   0x00100000-0x002fffff  host memory      allocate(writable): read/write, mapped as it grows
//   0x00300000-0x003fffff  host constants   allocate(read-only): read only, mapped as it grows
//   0x02000000-0x05ffffff  heap             the heaps' blocks (HeapAlloc, malloc), mapped as they grow
//   0x7ffde000-0x7ffdefff  thread block     read/write: the thread's TEB, which FS addresses
//   0x7ffdf000-0x7ffdffff  process block    read/write: the PEB
//
// The module runs in user mode (privilege level 3) with flat 4 GiB segments,
// as under Windows, and FS addressing its thread block. Nothing the host
// relies on is writable by the module: results come back in registers (EAX,
// ST(0)), never through guest memory.
#pragma once

#include <cstdint>

namespace gaugehost::layout {

inline constexpr uint32_t page_size = 0x1000;

inline constexpr uint32_t null_area_end = 0x00010000;

inline constexpr uint32_t host_code_begin = 0x00010000;
inline constexpr uint32_t host_code_size = 0x10000;
inline constexpr uint32_t host_code_end = host_code_begin + host_code_size;
inline constexpr uint32_t host_tables_begin = 0x00020000;
inline constexpr uint32_t host_tables_size = page_size;

inline constexpr uint32_t stack_guard_low = 0x00030000;
inline constexpr uint32_t stack_begin = 0x00031000;
inline constexpr uint32_t stack_size = 0x10000;
inline constexpr uint32_t stack_end = stack_begin + stack_size;
inline constexpr uint32_t stack_guard_high = stack_end;

inline constexpr uint32_t host_memory_begin = 0x00100000;
inline constexpr uint32_t host_memory_size = 0x00200000;
inline constexpr uint32_t host_constants_begin = 0x00300000;
inline constexpr uint32_t host_constants_size = 0x00100000;
inline constexpr uint32_t heap_begin = 0x02000000;
inline constexpr uint32_t heap_size = 0x04000000;

inline constexpr uint32_t thread_block = 0x7ffde000;
inline constexpr uint32_t process_block = 0x7ffdf000;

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
inline constexpr uint32_t stubs_end = host_code_begin + 0xc000;
inline constexpr uint32_t stub_size = 8;
inline constexpr uint32_t max_stubs = (stubs_end - stubs_begin) / stub_size;
// Routines of the host's own that run as guest code, so that every call they
// make into the module is checked like any other (the C runtime's _initterm).
inline constexpr uint32_t routines_begin = stubs_end;
inline constexpr uint32_t routines_end = host_code_end;
inline constexpr uint8_t host_call_vector = 0x2e;

// The segment descriptor table and its selectors. Descriptors are written
// with their accessed bit set, so the CPU never writes the read-only table.
inline constexpr uint32_t descriptor_table = host_tables_begin;
inline constexpr uint16_t kernel_code_selector = 0x08;  // used only to enter user mode
inline constexpr uint16_t kernel_data_selector = 0x10;
inline constexpr uint16_t user_code_selector = 0x18 | 3;
inline constexpr uint16_t user_data_selector = 0x20 | 3;
// FS: a data segment over the thread block, the selector Windows uses.
inline constexpr uint16_t thread_block_selector = 0x38 | 3;
inline constexpr uint32_t descriptor_count = 8;  // the null descriptor, the four above, two unused, FS

struct Reserved {
  const char* name;
  uint32_t begin;
  uint32_t end;      // exclusive
  const char* hint;  // what a guest access here usually means, or ""
};

// Every area the module image must stay clear of.
inline constexpr Reserved reserved_areas[] = {
    {"null area", 0, null_area_end, "null pointer?"},
    {"host code", host_code_begin, host_code_end, ""},
    {"host tables", host_tables_begin, host_tables_begin + host_tables_size, ""},
    {"stack guard page", stack_guard_low, stack_begin, "stack overflow?"},
    {"stack", stack_begin, stack_end, ""},
    {"stack guard page", stack_guard_high, stack_guard_high + page_size, "read past the arguments?"},
    {"host memory", host_memory_begin, host_memory_begin + host_memory_size, "beyond what the host allocated"},
    {"host constants", host_constants_begin, host_constants_begin + host_constants_size, "beyond what the host allocated"},
    {"heap", heap_begin, heap_begin + heap_size, "outside every heap block"},
    {"thread block", thread_block, thread_block + page_size, ""},
    {"process block", process_block, process_block + page_size, ""},
};

}  // namespace gaugehost::layout
