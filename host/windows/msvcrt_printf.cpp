// msvcrt's printf family: into a buffer (sprintf, vsprintf, and _snprintf
// and _vsnprintf with a count, which write no NUL when the output fills the
// count exactly and answer -1, stopping there, when it does not fit), only
// counted (_scprintf, _vscprintf, and _snprintf with no buffer and a count
// of 0), and into the kept stdout and stderr (printf, fprintf, vfprintf).
// The formatting is printf.cpp's.
#include <algorithm>

#include "windows/printf.h"
#include "windows/process.h"

namespace gaugehost::windows {
namespace {

// Output into what the process keeps of stdout and stderr.
class StreamOutput : public PrintfOutput {
 public:
  explicit StreamOutput(Process& process) : process_(process) {}
  bool put(std::string_view text) override {
    process_.write_output(text);
    return true;
  }
  bool pad(char c, uint64_t count) override {
    process_.write_output(std::string(size_t(std::min<uint64_t>(count, 4096)), c));  // it keeps no more
    return true;
  }

 private:
  Process& process_;
};

void terminate(Machine& m, uint32_t at) {
  const uint8_t nul = 0;
  m.write_as_guest(at, std::span(&nul, 1));
}

// Into `buffer`, unbounded; the NUL after it, and after what was written
// before a conversion failed.
uint32_t into_buffer(Machine& m, uint32_t buffer, uint32_t format, uint32_t arguments) {
  GuestBufferOutput out(m, buffer, UINT64_MAX);
  const PrintfResult result = format_printf(m, format, arguments, out);
  if (result.count >= 0 || result.failed) terminate(m, buffer + uint32_t(out.written()));
  return uint32_t(result.count);
}

// Into at most `count` bytes of `buffer`: the NUL only when there is room
// for it, -1 when the output does not fit. No buffer and no count: counted.
uint32_t into_counted(Machine& m, uint32_t buffer, uint32_t count, uint32_t format, uint32_t arguments) {
  if (buffer == 0 && count == 0) {
    CountedOutput out;
    return uint32_t(format_printf(m, format, arguments, out).count);
  }
  GuestBufferOutput out(m, buffer, count);
  const PrintfResult result = format_printf(m, format, arguments, out);
  if ((result.count >= 0 || result.failed) && out.written() < count) terminate(m, buffer + uint32_t(out.written()));
  return uint32_t(result.count);
}

uint32_t counted(Machine& m, uint32_t format, uint32_t arguments) {
  CountedOutput out;
  return uint32_t(format_printf(m, format, arguments, out).count);
}

uint32_t to_stream(Process& p, Machine& m, uint32_t file, uint32_t format, uint32_t arguments) {
  p.stream_of(file);
  StreamOutput out(p);
  return uint32_t(format_printf(m, format, arguments, out).count);
}

// The variadic ones read their values after the fixed words, the v ones
// through the va_list they get.
uint32_t crt_sprintf(Process&, Machine& m, const StackArgs& a) { return into_buffer(m, a.word(0), a.word(1), a.address(2)); }
uint32_t crt_vsprintf(Process&, Machine& m, const StackArgs& a) { return into_buffer(m, a.word(0), a.word(1), a.word(2)); }
uint32_t crt_snprintf(Process&, Machine& m, const StackArgs& a) {
  return into_counted(m, a.word(0), a.word(1), a.word(2), a.address(3));
}
uint32_t crt_vsnprintf(Process&, Machine& m, const StackArgs& a) {
  return into_counted(m, a.word(0), a.word(1), a.word(2), a.word(3));
}
uint32_t crt_scprintf(Process&, Machine& m, const StackArgs& a) { return counted(m, a.word(0), a.address(1)); }
uint32_t crt_vscprintf(Process&, Machine& m, const StackArgs& a) { return counted(m, a.word(0), a.word(1)); }
uint32_t crt_printf(Process& p, Machine& m, const StackArgs& a) {
  StreamOutput out(p);
  return uint32_t(format_printf(m, a.word(0), a.address(1), out).count);
}
uint32_t crt_fprintf(Process& p, Machine& m, const StackArgs& a) { return to_stream(p, m, a.word(0), a.word(1), a.address(2)); }
uint32_t crt_vfprintf(Process& p, Machine& m, const StackArgs& a) { return to_stream(p, m, a.word(0), a.word(1), a.word(2)); }

constexpr Row kPrintfRows[] = {
    {"msvcrt.dll", "_scprintf", 1, Convention::cdecl_, crt_scprintf, nullptr, "-1 past 2^31 - 1 characters"},
    {"msvcrt.dll", "_snprintf", 3, Convention::cdecl_, crt_snprintf, nullptr,
     "-1 when the output does not fit the count (the count's bytes written, no NUL, the rest of the format left)"},
    {"msvcrt.dll", "_vscprintf", 2, Convention::cdecl_, crt_vscprintf, nullptr, "-1 past 2^31 - 1 characters"},
    {"msvcrt.dll", "_vsnprintf", 4, Convention::cdecl_, crt_vsnprintf, nullptr, "as _snprintf"},
    {"msvcrt.dll", "fprintf", 2, Convention::cdecl_, crt_fprintf, nullptr, "a fault for a stream other than stdout and stderr"},
    {"msvcrt.dll", "printf", 1, Convention::cdecl_, crt_printf, nullptr, "none"},
    {"msvcrt.dll", "sprintf", 2, Convention::cdecl_, crt_sprintf, nullptr, "a fault where the output runs past writable memory"},
    {"msvcrt.dll", "vfprintf", 3, Convention::cdecl_, crt_vfprintf, nullptr, "a fault for a stream other than stdout and stderr"},
    {"msvcrt.dll", "vsprintf", 3, Convention::cdecl_, crt_vsprintf, nullptr, "as sprintf"},
};

}  // namespace

std::span<const Row> msvcrt_printf_rows() { return kPrintfRows; }

}  // namespace gaugehost::windows
