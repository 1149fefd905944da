// msvcrt's rows: the C runtime's start and stops, its heap, locale, errno,
// the string and memory functions, and the streams (stdout and stderr are
// kept, for the fault that names what the module wrote before it stopped).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "machine/hex.h"
#include "windows/process.h"

namespace gaugehost::windows {
namespace {

constexpr uint32_t kEnomem = 12, kEinval = 22;
constexpr uint32_t kIobEntries = 20, kFileSize = 32;  // msvcrt's _iob: FILE records of 32 bytes
constexpr uint32_t kFileFlag = 12, kFileDescriptor = 16, IOREAD = 0x01, IOWRT = 0x02;
constexpr size_t kLongestString = 64u << 20;  // no guest string is longer than the heap area

std::string guest_string(Machine& m, uint32_t address) { return m.read_cstring(address, kLongestString); }

std::vector<uint8_t> guest_bytes(Machine& m, uint32_t address, uint32_t size) {
  std::vector<uint8_t> bytes(size);
  m.read(address, bytes);
  return bytes;
}

void put_string(Machine& m, uint32_t address, const std::string& text) {
  m.write_as_guest(address, std::span(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1));
}

// ---- Data.
uint32_t make_iob(Process& p, Machine& m) {
  const uint32_t iob = p.data("msvcrt!_iob", kIobEntries * kFileSize, true);
  for (uint32_t stream = 0; stream < 3; ++stream) {
    m.write32(iob + stream * kFileSize + kFileFlag, stream == 0 ? IOREAD : IOWRT);
    m.write32(iob + stream * kFileSize + kFileDescriptor, stream);
  }
  return iob;
}
uint32_t make_mb_cur_max(Process& p, Machine& m) {
  const uint32_t at = p.data("msvcrt!__mb_cur_max", 4, true);
  m.write32(at, 1);  // the "C" locale: one byte a character
  return at;
}

// ---- The runtime's start and stops.

// _initterm(begin, end) calls every non-null function pointer in [begin,
// end), in order. It runs as guest code, a routine of the host's own, so
// that each call into the module is checked like any other.
uint32_t make_initterm(Process&, Machine& m) {
  static constexpr uint8_t code[] = {
      0x56,                    // push esi
      0x57,                    // push edi
      0x8b, 0x74, 0x24, 0x0c,  // mov esi, [esp+12]   begin
      0x8b, 0x7c, 0x24, 0x10,  // mov edi, [esp+16]   end
      0x39, 0xfe,              // next: cmp esi, edi
      0x73, 0x0d,              // jae done
      0x8b, 0x06,              // mov eax, [esi]
      0x85, 0xc0,              // test eax, eax
      0x74, 0x02,              // jz skip
      0xff, 0xd0,              // call eax
      0x83, 0xc6, 0x04,        // skip: add esi, 4
      0xeb, 0xef,              // jmp next
      0x5f,                    // done: pop edi
      0x5e,                    // pop esi
      0xc3,                    // ret
  };
  return m.add_host_routine(code, "msvcrt.dll!_initterm");
}

uint32_t amsg_exit(Process& p, Machine&, const StackArgs& a) {
  p.stop_process("the module ended the process (_amsg_exit with runtime error " + std::to_string(a.word(0)) + ")");
}
uint32_t abort_process(Process& p, Machine&, const StackArgs&) { p.stop_process("the module ended the process (abort)"); }
uint32_t crt_lock(Process& p, Machine&, const StackArgs& a) {
  if (++p.crt_locks[a.word(0)] == 1) p.crt_lock_sites[a.word(0)] = p.call_site();
  return 0;
}
uint32_t crt_unlock(Process& p, Machine&, const StackArgs& a) {
  if (auto it = p.crt_locks.find(a.word(0)); it != p.crt_locks.end() && --it->second == 0) {
    p.crt_locks.erase(it);
    p.crt_lock_sites.erase(a.word(0));
  }
  return 0;
}
uint32_t errno_location(Process& p, Machine&, const StackArgs&) { return p.errno_address(); }

// Exit functions. _onexit and atexit keep the process's own list, which runs
// when the process ends (Process::end); __dllonexit adds to a DLL's own
// table, which the DLL's runtime runs at its detach: the table grows on the
// runtime's heap, and one that is not there, or no table, is refused.
uint32_t crt_onexit(Process& p, Machine&, const StackArgs& a) {
  if (a.word(0) == 0) return 0;
  p.exit_functions.push_back(a.word(0));
  return a.word(0);
}
uint32_t crt_atexit(Process& p, Machine& m, const StackArgs& a) { return crt_onexit(p, m, a) ? 0 : uint32_t(-1); }
uint32_t crt_dllonexit(Process& p, Machine& m, const StackArgs& a) {
  const uint32_t function = a.word(0), begin_at = a.word(1), end_at = a.word(2);
  const uint32_t begin = m.read32(begin_at), end = m.read32(end_at);
  if (begin == 0 || end < begin || !p.heaps().size_of(p.crt_heap(), begin)) return 0;
  const uint32_t count = (end - begin) / 4;
  const uint32_t table = p.heaps().reallocate(p.crt_heap(), begin, 4 * (count + 1), false, false);
  if (table == 0) return 0;
  const uint32_t words[] = {table, table + 4 * (count + 1)};
  m.write_as_guest(table + 4 * count, std::span(reinterpret_cast<const uint8_t*>(&function), 4));
  m.write_as_guest(begin_at, std::span(reinterpret_cast<const uint8_t*>(&words[0]), 4));
  m.write_as_guest(end_at, std::span(reinterpret_cast<const uint8_t*>(&words[1]), 4));
  return function;
}

// ---- Heap: malloc and its kin, on the runtime's own heap.
uint32_t crt_malloc(Process& p, Machine&, const StackArgs& a) {
  const uint32_t block = p.heaps().allocate(p.crt_heap(), a.word(0), false);
  if (!block) p.set_errno(kEnomem);
  return block;
}
uint32_t crt_calloc(Process& p, Machine&, const StackArgs& a) {
  const uint64_t size = uint64_t(a.word(0)) * a.word(1);
  const uint32_t block = size > 0xffffffffull ? 0 : p.heaps().allocate(p.crt_heap(), uint32_t(size), true);
  if (!block) p.set_errno(kEnomem);
  return block;
}
uint32_t crt_free(Process& p, Machine&, const StackArgs& a) {
  // A pointer that is no block is let go, as msvcrt lets HeapFree refuse it
  // (the verifying heap stops the run there).
  if (a.word(0) && !p.heaps().free(p.crt_heap(), a.word(0))) p.heaps().refused(p.crt_heap(), a.word(0));
  return 0;
}
uint32_t crt_realloc(Process& p, Machine&, const StackArgs& a) {
  const uint32_t block = a.word(0), size = a.word(1);
  if (!block) {
    const uint32_t fresh = p.heaps().allocate(p.crt_heap(), size, false);
    if (!fresh) p.set_errno(kEnomem);
    return fresh;
  }
  if (size == 0) {
    if (!p.heaps().free(p.crt_heap(), block)) p.heaps().refused(p.crt_heap(), block);
    return 0;
  }
  if (!p.heaps().size_of(p.crt_heap(), block)) {
    p.heaps().refused(p.crt_heap(), block);
    p.set_errno(kEnomem);
    return 0;
  }
  const uint32_t moved = p.heaps().reallocate(p.crt_heap(), block, size, false, false);
  if (!moved) p.set_errno(kEnomem);
  return moved;
}

// ---- Locale: the "C" locale only.
uint32_t set_locale(Process& p, Machine& m, const StackArgs& a) {
  const uint32_t category = a.word(0), name = a.word(1);
  if (category > 5) return 0;
  const uint32_t c_name = p.data("msvcrt!setlocale C", 2, false);
  m.write(c_name, std::vector<uint8_t>{'C', 0});
  if (name == 0) return c_name;
  const std::string asked = guest_string(m, name);
  return asked.empty() || asked == "C" ? c_name : 0;
}
// The "C" locale has no code page: 0, as Wine's msvcrt answers.
uint32_t lc_codepage(Process&, Machine&, const StackArgs&) { return 0; }
uint32_t locale_conv(Process& p, Machine& m, const StackArgs&) {
  // struct lconv: ten char* and eight chars (CHAR_MAX, 127, for "not given").
  const uint32_t conv = p.data("msvcrt!localeconv", 56, true);
  const uint32_t dot = p.data("msvcrt!localeconv .", 2, false), empty = p.data("msvcrt!localeconv empty", 1, false);
  m.write(dot, std::vector<uint8_t>{'.', 0});
  for (uint32_t i = 0; i < 10; ++i) m.write32(conv + 4 * i, i == 0 ? dot : empty);
  m.write(conv + 40, std::vector<uint8_t>(8, 127));
  return conv;
}

// ---- Strings and memory.
uint32_t crt_strlen(Process&, Machine& m, const StackArgs& a) { return uint32_t(guest_string(m, a.word(0)).size()); }
uint32_t crt_wcslen(Process&, Machine& m, const StackArgs& a) {
  for (uint32_t n = 0;; ++n) {
    uint8_t unit[2];
    m.read(a.word(0) + 2 * n, unit);
    if ((unit[0] | unit[1]) == 0) return n;
  }
}
int sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }
uint32_t crt_strcmp(Process&, Machine& m, const StackArgs& a) {
  return uint32_t(sign(std::strcmp(guest_string(m, a.word(0)).c_str(), guest_string(m, a.word(1)).c_str())));
}
uint32_t crt_strncmp(Process&, Machine& m, const StackArgs& a) {
  const uint32_t n = a.word(2);
  const std::string x = m.read_cstring(a.word(0), n), y = m.read_cstring(a.word(1), n);
  return uint32_t(sign(std::strncmp(x.c_str(), y.c_str(), n)));
}
uint32_t crt_strchr(Process&, Machine& m, const StackArgs& a) {
  const std::string text = guest_string(m, a.word(0));
  const char c = char(a.word(1));
  if (c == 0) return a.word(0) + uint32_t(text.size());
  const size_t at = text.find(c);
  return at == std::string::npos ? 0 : a.word(0) + uint32_t(at);
}
uint32_t crt_strrchr(Process&, Machine& m, const StackArgs& a) {
  const std::string text = guest_string(m, a.word(0));
  const char c = char(a.word(1));
  if (c == 0) return a.word(0) + uint32_t(text.size());
  const size_t at = text.rfind(c);
  return at == std::string::npos ? 0 : a.word(0) + uint32_t(at);
}
uint32_t crt_strcpy(Process&, Machine& m, const StackArgs& a) {
  put_string(m, a.word(0), guest_string(m, a.word(1)));
  return a.word(0);
}
uint32_t crt_memmove(Process&, Machine& m, const StackArgs& a) {
  if (a.word(2)) m.write_as_guest(a.word(0), guest_bytes(m, a.word(1), a.word(2)));
  return a.word(0);
}
uint32_t crt_memset(Process&, Machine& m, const StackArgs& a) {
  if (a.word(2)) m.write_as_guest(a.word(0), std::vector<uint8_t>(a.word(2), uint8_t(a.word(1))));
  return a.word(0);
}
uint32_t crt_memcmp(Process&, Machine& m, const StackArgs& a) {
  if (!a.word(2)) return 0;
  const auto x = guest_bytes(m, a.word(0), a.word(2)), y = guest_bytes(m, a.word(1), a.word(2));
  return uint32_t(sign(std::memcmp(x.data(), y.data(), x.size())));
}
uint32_t crt_atoi(Process&, Machine& m, const StackArgs& a) {
  const std::string text = m.read_cstring(a.word(0), 4096);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + uint32_t(text[i] - '0');
  return negative ? 0u - value : value;
}
uint32_t crt_strerror(Process& p, Machine& m, const StackArgs& a) {
  const uint32_t buffer = p.data("msvcrt!strerror", 96, true);
  const uint32_t code = a.word(0);
  put_string(m, buffer, code == 0 ? "No error" : code == kEnomem ? "Not enough space" : code == kEinval ? "Invalid argument"
                                                                                                  : "Unknown error");
  return buffer;
}

// ---- Streams: what goes to stdout and stderr is kept.
uint32_t crt_fwrite(Process& p, Machine& m, const StackArgs& a) {
  const uint64_t size = uint64_t(a.word(1)) * a.word(2);
  p.stream_of(a.word(3));
  if (size == 0) return 0;
  const auto bytes = guest_bytes(m, a.word(0), uint32_t(std::min<uint64_t>(size, 4096)));
  p.write_output(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return a.word(2);
}
uint32_t crt_fputc(Process& p, Machine&, const StackArgs& a) {
  p.stream_of(a.word(1));
  p.write_output(std::string(1, char(a.word(0))));
  return a.word(0) & 0xff;
}
uint32_t crt_fputs(Process& p, Machine& m, const StackArgs& a) {
  p.stream_of(a.word(1));
  p.write_output(m.read_cstring(a.word(0), 4096));
  return 0;
}
constexpr auto C = Convention::cdecl_;
constexpr Row kMsvcrtRows[] = {
    {"msvcrt.dll", "___lc_codepage_func", 0, C, lc_codepage, nullptr, "none"},
    {"msvcrt.dll", "__dllonexit", 3, C, crt_dllonexit, nullptr,
     "NULL for no table or one not on the runtime's heap, or when it cannot grow"},
    {"msvcrt.dll", "__mb_cur_max", 0, C, nullptr, make_mb_cur_max, "data: an int, 1 in the \"C\" locale"},
    {"msvcrt.dll", "_amsg_exit", 1, C, amsg_exit, nullptr, "does not return: the run stops, naming the error"},
    {"msvcrt.dll", "_errno", 0, C, errno_location, nullptr, "none"},
    {"msvcrt.dll", "_initterm", 2, C, nullptr, make_initterm, "none: guest code, each call checked"},
    {"msvcrt.dll", "_iob", 0, C, nullptr, make_iob, "data: the FILE records of stdin, stdout, stderr and 17 more"},
    {"msvcrt.dll", "_lock", 1, C, crt_lock, nullptr, "none"},
    {"msvcrt.dll", "_onexit", 1, C, crt_onexit, nullptr, "NULL for a null function; the function runs at the process's end"},
    {"msvcrt.dll", "_unlock", 1, C, crt_unlock, nullptr, "none"},
    {"msvcrt.dll", "abort", 0, C, abort_process, nullptr, "does not return: the run stops"},
    {"msvcrt.dll", "atexit", 1, C, crt_atexit, nullptr, "-1 for a null function; the function runs at the process's end"},
    {"msvcrt.dll", "atoi", 1, C, crt_atoi, nullptr, "0 for no number"},
    {"msvcrt.dll", "calloc", 2, C, crt_calloc, nullptr, "NULL, errno ENOMEM when the heap is spent or the size overflows"},
    {"msvcrt.dll", "fputc", 2, C, crt_fputc, nullptr, "a fault for a stream other than stdout and stderr"},
    {"msvcrt.dll", "fputs", 2, C, crt_fputs, nullptr, "a fault for a stream other than stdout and stderr"},
    {"msvcrt.dll", "free", 1, C, crt_free, nullptr, "none: a pointer that is no block is let go"},
    {"msvcrt.dll", "fwrite", 4, C, crt_fwrite, nullptr, "a fault for a stream other than stdout and stderr"},
    {"msvcrt.dll", "localeconv", 0, C, locale_conv, nullptr, "none"},
    {"msvcrt.dll", "malloc", 1, C, crt_malloc, nullptr, "NULL, errno ENOMEM when the heap is spent"},
    {"msvcrt.dll", "memcmp", 3, C, crt_memcmp, nullptr, "none"},
    {"msvcrt.dll", "memcpy", 3, C, crt_memmove, nullptr, "none"},
    {"msvcrt.dll", "memmove", 3, C, crt_memmove, nullptr, "none"},
    {"msvcrt.dll", "memset", 3, C, crt_memset, nullptr, "none"},
    {"msvcrt.dll", "realloc", 2, C, crt_realloc, nullptr, "NULL, errno ENOMEM, the block kept, when it cannot grow"},
    {"msvcrt.dll", "setlocale", 2, C, set_locale, nullptr, "NULL for a locale other than \"C\" or a bad category"},
    {"msvcrt.dll", "strchr", 2, C, crt_strchr, nullptr, "none"},
    {"msvcrt.dll", "strcmp", 2, C, crt_strcmp, nullptr, "none"},
    {"msvcrt.dll", "strcpy", 2, C, crt_strcpy, nullptr, "none"},
    {"msvcrt.dll", "strerror", 1, C, crt_strerror, nullptr, "none"},
    {"msvcrt.dll", "strlen", 1, C, crt_strlen, nullptr, "none"},
    {"msvcrt.dll", "strncmp", 3, C, crt_strncmp, nullptr, "none"},
    {"msvcrt.dll", "strrchr", 2, C, crt_strrchr, nullptr, "none"},
    {"msvcrt.dll", "wcslen", 1, C, crt_wcslen, nullptr, "none"},
};

}  // namespace

std::span<const Row> msvcrt_rows() { return kMsvcrtRows; }

}  // namespace gaugehost::windows
