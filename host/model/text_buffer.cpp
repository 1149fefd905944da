/*
 * Lays a known pattern around the small buffer before a callback, then reads the same 18 bytes
 * back and compares, so a write just past either end shows.
 */
#include "model/text_buffer.h"

#include <cstring>

namespace gaugehost::model {

void fence_text_buffer(ModuleMemory& memory, uint32_t buffer) {
  uint8_t fence[kFencedBufferSize];
  std::memset(fence, kGuardByte, sizeof fence);
  std::memset(fence + kGuardSize, 0, kTextBufferSize);
  memory.write(buffer - kGuardSize, fence);
}

TextLeft read_text_buffer(const ModuleMemory& memory, uint32_t buffer) {
  uint8_t after[kFencedBufferSize];
  memory.read(buffer - kGuardSize, after);
  TextLeft left;
  // Offsets 0 to 7 and 10 to 17 are guards, 8 and 9 the text; the scan stops at the first changed
  // guard.
  for (uint32_t k = 0; k < sizeof after && !left.damaged; ++k) {
    const bool guard = k < kGuardSize || k >= kGuardSize + kTextBufferSize;
    if (guard && after[k] != kGuardByte) left.damaged = buffer - kGuardSize + k;
  }
  for (uint32_t k = 0; k < kTextBufferSize && after[kGuardSize + k]; ++k) left.text[k] = char(after[kGuardSize + k]);
  return left;
}

}  // namespace gaugehost::model
