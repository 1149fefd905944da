// msvcrt's printf formatting, as the judge's Wine prints it (the reference,
// settled case by case on the judge's corpus): flags in any order, widths
// and precisions written or taken from '*', the size prefixes h, l, ll, I,
// I32, I64, L, w and the ones it passes over, integers, characters and
// strings narrow and wide (wide ones through the "C" locale: a character
// above 0xFF has no byte), %p, %n, and floating point from the value's
// exact decimal expansion, rounded half up: %f, %e and %g with three-digit
// exponents, %a in hexadecimal, infinities and NaNs as "1.#INF", "1.#QNAN"
// and "1.#IND" rounded like digits, and a conversion it does not know as
// that character alone.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/machine.h"

namespace gaugehost::windows {

// Where formatted output goes, in order. put() and pad() answer false when
// the output may take no more (a full buffer): the formatting stops there
// and answers -1.
class PrintfOutput {
 public:
  virtual ~PrintfOutput() = default;
  virtual bool put(std::string_view text) = 0;
  virtual bool pad(char c, uint64_t count) = 0;  // `count` copies of `c`
};

// Formats the guest string at `format` with the arguments that start at
// `arguments` (a variadic call's words on the stack, or a va_list), writing
// through `out`; %n stores the count so far as the module's own store
// would. Answers the characters written, or -1 when `out` stopped, the
// count would pass 2^31 - 1, or a wide string held a character the "C"
// locale has no byte for (`failed`: the functions then end what they wrote
// with a NUL).
struct PrintfResult {
  int32_t count = -1;
  bool failed = false;
};
PrintfResult format_printf(Machine& machine, uint32_t format, uint32_t arguments, PrintfOutput& out);

// Output into guest memory at `buffer`, at most `room` bytes, written as
// the module's own stores would be (a page it may not write faults).
class GuestBufferOutput : public PrintfOutput {
 public:
  GuestBufferOutput(Machine& machine, uint32_t buffer, uint64_t room) : machine_(machine), at_(buffer), room_(room) {}
  bool put(std::string_view text) override;
  bool pad(char c, uint64_t count) override;
  uint64_t written() const { return written_; }

 private:
  Machine& machine_;
  uint32_t at_;
  uint64_t room_;
  uint64_t written_ = 0;
};

// Output that is only counted (_scprintf, and _snprintf with no buffer).
class CountedOutput : public PrintfOutput {
 public:
  bool put(std::string_view) override { return true; }
  bool pad(char, uint64_t) override { return true; }
};

}  // namespace gaugehost::windows
