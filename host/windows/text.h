// Text as KERNEL32 converts it: the ANSI code page (Windows-1252, which the
// panel host's Windows uses) and UTF-8 to and from UTF-16, with the errors
// MultiByteToWideChar and WideCharToMultiByte give.
#pragma once

#include <cstdint>
#include <string>

#include "machine/machine.h"

namespace gaugehost::windows {

class Process;

inline constexpr uint32_t CP_UTF8 = 65001;

// CP_ACP, CP_OEMCP, CP_THREAD_ACP and the single-byte pages the host knows
// (1252, and 437 and 850 read as 1252).
bool single_byte_code_page(uint32_t code_page);

// A guest UTF-16 string (at most `limit` units) in Windows-1252, '?' for
// what it has no byte for: for names, which are ASCII.
std::string narrow_wide_string(const Machine& machine, uint32_t address, size_t limit);

uint32_t multi_byte_to_wide(Process& p, Machine& m, uint32_t code_page, uint32_t flags, uint32_t source,
                            int32_t source_length, uint32_t target, int32_t target_length);
uint32_t wide_to_multi_byte(Process& p, Machine& m, uint32_t code_page, uint32_t flags, uint32_t source,
                            int32_t source_length, uint32_t target, int32_t target_length, uint32_t default_char,
                            uint32_t used_default);

}  // namespace gaugehost::windows
