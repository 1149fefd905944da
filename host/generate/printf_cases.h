// A generated corpus of calls of msvcrt's printf family: the function
// (sprintf, _snprintf, _vsnprintf, vsprintf, _scprintf), a format and the
// arguments after it. Both hosts build the same corpus from a seed (the
// generator uses integers only, doubles are their bits), make each call
// through msvcrt's function and print what came out in one line per case,
// so the two outputs can be compared line by line.
//
// Every case is safe to run on Windows: every word a conversion may read as
// a pointer is one (a readable, terminated string, a null pointer for a
// string conversion, or a count cell for %n), the output fits the buffer or
// the call's count bounds it, and a case whose format holds a conversion
// msvcrt does not know holds no string, character or %n conversion after
// it, so however the unknown one takes its words, no later word is read as
// a pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gaugehost::generate {

enum class PrintfFunction { sprintf, snprintf, vsnprintf, vsprintf, scprintf };

// msvcrt's export name: "sprintf", "_snprintf", ...
const char* printf_function_name(PrintfFunction function);

struct PrintfArgument {
  enum class Kind {
    word,       // 32 bits
    quad,       // 64 bits: two words, low first (%I64d, %lld)
    real,       // a double's bits: two words, low first
    text,       // a narrow string
    wide_text,  // a UTF-16 string
    null_text,  // a null pointer
    count,      // a count cell's address, for %n
  };
  Kind kind = Kind::word;
  uint64_t bits = 0;           // word, quad, real
  std::string text;            // text: without its terminating NUL
  std::vector<uint16_t> wide;  // wide_text: without its terminating 0
};

struct PrintfCase {
  PrintfFunction function = PrintfFunction::sprintf;
  uint32_t count = 0;  // _snprintf and _vsnprintf: the buffer size the call names
  bool null_buffer = false;  // _snprintf and _vsnprintf: no buffer, count 0 (the output is counted)
  std::string format;  // without its terminating NUL; holds no NUL
  std::vector<PrintfArgument> args;
};

// The words after the format take at most this many; every call passes this
// many (unused ones are 0), so one calling routine serves every case, and
// the va_list functions get the address of the same words.
inline constexpr size_t kPrintfWords = 24;
// The buffer each case writes into, filled with kPrintfFill before the call;
// no case writes the fill byte itself. A count cell is 8 bytes of the fill,
// so a %n that writes more or less than 4 bytes shows it.
inline constexpr size_t kPrintfBuffer = 4096;
inline constexpr uint8_t kPrintfFill = 0xCC;
inline constexpr size_t kPrintfCell = 8;

// The number of cases the judge runs from its seed.
inline constexpr size_t kPrintfCorpusSize = 20000;

// Case `index` of the corpus made from `seed`.
PrintfCase printf_case(uint64_t seed, size_t index);

// The words after the format as the call passes them, kPrintfWords of them:
// each argument's own bits, and for a text, a wide text or a count cell the
// address `address_of` gives for that argument's index.
std::vector<uint32_t> printf_words(const PrintfCase& c, const std::function<uint32_t(size_t argument)>& address_of);

// The line both hosts print for a case: its index, the function, what it
// returned, what it wrote (the buffer's bytes up to the last one that is not
// the fill, escaped as the wsprintfA corpus prints them; none for
// _scprintf or a call with no buffer) and each count cell's bytes in hex.
std::string printf_result(size_t index, const PrintfCase& c, int32_t returned, const uint8_t* buffer,
                          const std::vector<std::vector<uint8_t>>& cells);

// The line for a case whose call faulted: "case N: faulted".
std::string printf_fault(size_t index);

// A case as a person reads it, for a report.
std::string describe_printf_case(const PrintfCase& c);

}  // namespace gaugehost::generate
