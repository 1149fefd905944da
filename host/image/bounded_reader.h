// Bounds-checked little-endian reads for the PE reader. A Window is a part of a
// byte buffer addressed by the buffer's own offsets (file offsets, or RVAs when
// the buffer is the laid-out image), so a directory can be read with the RVAs
// the file writes while every read stays inside the directory's declared size.
// All arithmetic is 64-bit: a 32-bit offset plus a 32-bit size cannot wrap.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gaugehost::image_detail {

// "0x1a2b"
std::string hex(uint64_t value);

// Throws LoadError("<context>: <detail>").
[[noreturn]] void fail(std::string_view context, std::string_view detail);

class Window {
 public:
  // `context` starts every message ("import directory"), `unit` names the
  // addresses ("RVA", "offset"), `bound` names the limit ("the image").
  Window(std::span<const uint8_t> buffer, uint64_t begin, uint64_t end, std::string context, std::string unit,
         std::string bound);

  uint64_t begin() const { return begin_; }
  uint64_t end() const { return end_; }
  const std::string& context() const { return context_; }

  bool holds(uint64_t at, uint64_t size) const { return at >= begin_ && at <= end_ && size <= end_ - at; }

  // Throws "<context>: <what> at <unit> 0x.. lies outside <bound>" unless
  // [at, at + size) is inside the window.
  void need(uint64_t at, uint64_t size, std::string_view what) const;

  uint8_t u8(uint64_t at, std::string_view what) const;
  uint16_t u16(uint64_t at, std::string_view what) const;
  uint32_t u32(uint64_t at, std::string_view what) const;
  std::span<const uint8_t> bytes(uint64_t at, uint64_t size, std::string_view what) const;

  // A NUL-terminated 8-bit string that must end inside the window within
  // `max_length` bytes.
  std::string cstring(uint64_t at, std::string_view what, size_t max_length) const;

  // The same window with another message prefix.
  Window renamed(std::string context) const;

  // A narrower window inside this one, for a directory or table.
  Window sub(uint64_t at, uint64_t size, std::string_view what, std::string context, std::string bound) const;

  [[noreturn]] void fail_at(uint64_t at, std::string_view what, std::string_view problem) const;

 private:
  std::span<const uint8_t> buffer_;
  uint64_t begin_, end_;
  std::string context_, unit_, bound_;
};

}  // namespace gaugehost::image_detail
