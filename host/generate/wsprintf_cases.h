// A generated corpus of wsprintfA calls: a format and the words after it,
// some of them strings. Both hosts build the same corpus from a seed (the
// generator uses integers only), hand every case to their wsprintfA and
// print what came out in one line per case, so the two outputs can be
// compared line by line.
//
// Every case is safe to run on Windows: string conversions always get a
// readable, terminated string (or a null pointer, which prints "(null)"),
// and a case whose format holds a conversion wsprintfA does not know has no
// string conversion at all, so however the conversion consumes its
// argument, no later word is read as a pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gaugehost::generate {

struct WsprintfArgument {
  enum class Kind { word, text, wide_text, null_text };
  Kind kind = Kind::word;
  uint32_t word = 0;            // Kind::word
  std::string text;             // Kind::text: the bytes, without the terminating NUL
  std::vector<uint16_t> wide;   // Kind::wide_text: the UTF-16 units, without the terminating 0
};

struct WsprintfCase {
  std::string format;  // without its terminating NUL; holds no NUL
  std::vector<WsprintfArgument> args;
};

// Every call passes this many words after the format (unused ones are 0),
// so one calling routine with a fixed frame serves every case.
inline constexpr size_t kWsprintfWords = 16;
// The buffer each case writes into, filled with kWsprintfFill before the
// call: the output may take 1024 bytes, the rest must stay untouched (it is
// this large so that a wsprintfA writing past its limit shows it, rather than
// breaking what lies beyond).
inline constexpr size_t kWsprintfBuffer = 4096;
inline constexpr uint8_t kWsprintfFill = 0xCC;

// The number of cases the judge runs from its seed: each host plays this
// many, and the judge compares exactly this many lines of each.
inline constexpr size_t kWsprintfCorpusSize = 20000;

// Case `index` of the corpus made from `seed`.
WsprintfCase wsprintf_case(uint64_t seed, size_t index);

// The line both hosts print for a case: its index, the count wsprintfA
// returned and what it wrote: the buffer's bytes up to the last one that is
// not the fill (printable ASCII as it is, "\" as "\\", anything else as
// \xHH, a byte repeated more than 8 times as the byte and "\*N" for the N
// more). No case's text holds the fill byte, so that is all it wrote.
std::string wsprintf_result(size_t index, uint32_t returned, const uint8_t* buffer);

// The line for a case whose call faulted: "case N: faulted".
std::string wsprintf_fault(size_t index);

// A case as a person reads it, for a report: the format in C notation and
// each argument.
std::string describe_wsprintf_case(const WsprintfCase& c);

}  // namespace gaugehost::generate
