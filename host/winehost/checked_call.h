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
};
static_assert(offsetof(CallRecord, eflags) == 32 && offsetof(CallRecord, control_word) == 38 &&
              offsetof(CallRecord, result) == 40);
extern CallRecord zarn_call_record;
void zarn_checked_call(uint32_t routine, const uint32_t* args, uint32_t count);
}
