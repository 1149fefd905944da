// The text buffer the host hands each StringElement: exactly two bytes (one
// character and its NUL), zeroed before every string callback, with guard
// bytes on both sides that must be intact after it.
#pragma once

#include <cstdint>
#include <optional>

#include "model/module_memory.h"

namespace gaugehost::model {

inline constexpr uint32_t kTextBufferSize = 2;  // what the modules are promised
inline constexpr uint32_t kGuardSize = 8;       // guard bytes before and after it
inline constexpr uint8_t kGuardByte = 0xA5;
// The host's allocation for one buffer: the guards and the two bytes.
inline constexpr uint32_t kFencedBufferSize = kTextBufferSize + 2 * kGuardSize;

// Zeroes the two bytes at `buffer` and sets the guards around them.
void fence_text_buffer(ModuleMemory& memory, uint32_t buffer);

// What a string callback left in its buffer: the address of the first guard
// byte it wrote (none when the guards are intact), and the text, up to the
// first NUL of the two bytes.
struct TextLeft {
  std::optional<uint32_t> damaged;
  char text[kTextBufferSize + 1] = {};
};
TextLeft read_text_buffer(const ModuleMemory& memory, uint32_t buffer);

}  // namespace gaugehost::model
