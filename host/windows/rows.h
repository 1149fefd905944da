// The Windows functions the host provides, one row each: the DLL, the name,
// the argument count and convention (said once, here), the handler, and its
// error paths with the last error each leaves. The loader binds imports from
// these rows, GetProcAddress answers from them, and an import no row names is
// bound to a trap that names it when it is called.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "machine/machine.h"

namespace gaugehost::windows {

class Process;

// Win32 error codes the rows leave in the last error.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
inline constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
inline constexpr uint32_t ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr uint32_t ERROR_BAD_LENGTH = 24;
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr uint32_t ERROR_INVALID_ADDRESS = 487;
inline constexpr uint32_t ERROR_INVALID_FLAGS = 1004;
inline constexpr uint32_t ERROR_TOO_MANY_POSTS = 298;

// What a handler gets: the process (its heaps, TLS, modules, last error),
// the machine and the call's arguments. It returns EAX.
using Handler = uint32_t (*)(Process&, Machine&, const StackArgs&);
// A data row lays its variable out in guest memory once, when the first
// module imports it, and returns its address.
using DataMaker = uint32_t (*)(Process&, Machine&);

struct Row {
  std::string_view dll;   // as Windows names it: "KERNEL32.dll"
  std::string_view name;  // the export name
  unsigned arg_words;     // 32-bit words of arguments (a cdecl variadic: the fixed ones)
  Convention convention;
  Handler handler;        // null for a data row
  DataMaker data;         // null for a function row
  // Its error paths: what it returns and the last error (or errno) it leaves
  // when it fails, and what it leaves in the last error when it succeeds.
  std::string_view errors;
};

// Where the module called the host function that runs now, in words ("by
// malloc at 0x10001234 in module_init (knob_init+0x12)"), with that call's
// return address in `site`; "by the host" (and 0) outside a host function.
std::string call_site_text(const Machine& machine, uint32_t* site = nullptr);

// The host's row for dll!name (the DLL's name in any case, ".dll" or not),
// or null: an import no row names is bound to a trap.
const Row* row_named(std::string_view dll, std::string_view name);

std::span<const Row> kernel32_rows();
std::span<const Row> msvcrt_rows();
std::span<const Row> msvcrt_printf_rows();  // msvcrt_printf.cpp
std::span<const Row> user32_rows();

}  // namespace gaugehost::windows
