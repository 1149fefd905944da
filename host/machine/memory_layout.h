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
//   0x7f000000-0x7f00ffff  host code        read/execute: stop address, return trampoline, stubs
//   0x7f010000-0x7f010fff  host data        read/write: where the trampoline stores ST(0)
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
inline constexpr uint32_t host_data_begin = host_code_end;
inline constexpr uint32_t host_data_size = page_size;

// Host code, byte by byte.
// The stop address: the return address of calls returning nothing or an
// integer, and where the emulator is told to end every run. It is never
// executed (it holds int3). It sits at the start of a page because the
// emulator retranslates code on every run when the end address lies inside
// a page, which costs several microseconds per call.
inline constexpr uint32_t stop_address = host_code_begin;
// The return trampoline for calls returning a double: the return address of
// such a call. It saves the x87 environment (so the stack depth can be checked
// as the routine left it), pops ST(0) into the result slot and jumps to the
// stop address.
inline constexpr uint32_t float_trampoline = host_code_begin + 0x10;  // fnstenv [x87_environment]; fstp qword [float_result]; jmp stop_address
// One stub per host function: int 0x2e, then ret / ret N, padded with int3.
inline constexpr uint32_t stubs_begin = host_code_begin + 0x100;
inline constexpr uint32_t stub_size = 8;
inline constexpr uint32_t max_stubs = (host_code_end - stubs_begin) / stub_size;
inline constexpr uint8_t host_call_vector = 0x2e;

inline constexpr uint32_t x87_environment = host_data_begin;   // 28 bytes, fnstenv in 32-bit format
inline constexpr uint32_t float_result = host_data_begin + 0x20;  // 8 bytes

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
    {"host data", host_data_begin, host_data_begin + host_data_size, ""},
};

}  // namespace gaugehost::layout
