// Calls into module code through a small assembly thunk that records the
// registers and x87 state the routine left (see checked_call.S).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
struct CallRecord {
  uint32_t eax, edx;
  uint32_t esp_expected, esp_after;
  uint32_t ebx, esi, edi, ebp;
  uint32_t eflags;
  uint16_t status_word, control_word;
  double result;
  uint16_t tag_word;  // two bits per physical register, 11 = empty
};
static_assert(offsetof(CallRecord, eflags) == 32 && offsetof(CallRecord, control_word) == 38 &&
              offsetof(CallRecord, result) == 40 && offsetof(CallRecord, tag_word) == 48);
// What the host sets for every call: ESP = 4 * alignment modulo 16 at the
// routine's first instruction, and the x87 control word it starts with.
struct CallSetup {
  uint32_t alignment;
  uint16_t control_word;
};
static_assert(offsetof(CallSetup, control_word) == 4);
extern CallRecord zarn_call_record;
extern CallSetup zarn_call_setup;
void zarn_checked_call(uint32_t routine, const uint32_t* args, uint32_t count);
}
