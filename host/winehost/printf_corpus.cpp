/*
 * Plays generated printf cases through the real msvcrt functions and prints a line for each. A
 * case becomes a list of 32-bit stack words, with the data they point at kept alive in vectors
 * beside it. The call goes through run_guarded and zarn_checked_call, so a fault ends that case
 * alone, and the result is read back from zarn_call_record, the output buffer and the count cells.
 */
#include "winehost/printf_corpus.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "generate/printf_cases.h"
#include "winehost/checked_call.h"
#include "winehost/windows.h"

namespace winehost {

namespace generate = gaugehost::generate;

namespace {

// Arguments travel as 32-bit stack words, so pointers are narrowed to one.
uint32_t address_of(const void* data) { return uint32_t(uintptr_t(data)); }

// Bundles a call behind the single void* that run_guarded passes on, as its work is a plain
// function pointer and can capture nothing.
struct Call {
  uint32_t routine;
  const uint32_t* words;
  uint32_t count;
};

}  // namespace

int play_printf(uint64_t seed, size_t count) {
  const generate::PrintfFunction functions[] = {generate::PrintfFunction::sprintf, generate::PrintfFunction::snprintf,
                                                generate::PrintfFunction::vsnprintf, generate::PrintfFunction::vsprintf,
                                                generate::PrintfFunction::scprintf};
  // Indexed by the enumerator's value, not by its place in the list above, so the five values must
  // be 0 to 4.
  uint32_t routines[5];
  for (generate::PrintfFunction f : functions)
    routines[size_t(f)] = system_routine("msvcrt.dll", generate::printf_function_name(f));
  // The buffer ends at a no-access page: a write past its last byte faults and is reported as the
  // case's result.
  uint8_t* buffer = guarded_buffer(generate::kPrintfBuffer);
  for (size_t i = 0; i < count; ++i) {
    const generate::PrintfCase c = generate::printf_case(seed, i);
    // What the arguments point at, alive for the call: strings, wide
    // strings, and count cells filled with the fill byte.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> pointed;
    // These point at vectors owned by `pointed`. Each sits behind its own unique_ptr, so neither
    // these pointers nor the addresses handed out move as `pointed` grows.
    std::vector<const std::vector<uint8_t>*> cells;
    const std::vector<uint32_t> values = generate::printf_words(c, [&](size_t k) {
      const generate::PrintfArgument& a = c.args[k];
      auto bytes = std::make_unique<std::vector<uint8_t>>();
      if (a.kind == generate::PrintfArgument::Kind::text) {
        bytes->assign(a.text.begin(), a.text.end());
        bytes->push_back(0);
      } else if (a.kind == generate::PrintfArgument::Kind::wide_text) {
        for (uint16_t unit : a.wide) bytes->insert(bytes->end(), {uint8_t(unit), uint8_t(unit >> 8)});
        bytes->insert(bytes->end(), {0, 0});
      } else {
        bytes->assign(generate::kPrintfCell, generate::kPrintfFill);
        cells.push_back(bytes.get());
      }
      pointed.push_back(std::move(bytes));
      return address_of(pointed.back()->data());
    });
    // The words before the values, then the values themselves or, for the
    // va_list functions, their address.
    std::vector<uint32_t> words;
    using F = generate::PrintfFunction;
    // The order is buffer, count, format, values, less what the function does not take. With two
    // one-word values snprintf gets five words and scprintf three.
    if (c.function != F::scprintf) words.push_back(c.null_buffer ? 0 : address_of(buffer));
    if (c.function == F::snprintf || c.function == F::vsnprintf) words.push_back(c.count);
    words.push_back(address_of(c.format.c_str()));
    // On 32-bit x86 a va_list is a plain pointer to the argument words, so the address of the
    // values serves as one.
    if (c.function == F::vsnprintf || c.function == F::vsprintf)
      words.push_back(address_of(values.data()));
    else
      words.insert(words.end(), values.begin(), values.end());
    // Refilled before each call, so no output of the case before shows through.
    std::memset(buffer, generate::kPrintfFill, generate::kPrintfBuffer);
    Call call{routines[size_t(c.function)], words.data(), uint32_t(words.size())};
    const bool returned = run_guarded(
        [](void* data) {
          auto* call = static_cast<Call*>(data);
          zarn_checked_call(call->routine, call->words, call->count);
        },
        &call);
    // Each line is flushed: should Wine itself die on a case, the lines
    // before it are there and the comparison names that case.
    std::vector<std::vector<uint8_t>> cell_bytes;
    // Copied after the call, so they hold what the routine stored.
    for (const std::vector<uint8_t>* cell : cells) cell_bytes.push_back(*cell);
    std::cout << (returned ? generate::printf_result(i, c, int32_t(zarn_call_record.eax), buffer, cell_bytes)
                           : generate::printf_fault(i))
              << std::endl;
  }
  return 0;
}

}  // namespace winehost
