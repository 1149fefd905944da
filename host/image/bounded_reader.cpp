/*
 * Reads little-endian integers, byte spans and strings out of one range of a buffer and turns
 * every bad access into a LoadError. Each read first passes through need, which compares the
 * request with the range and, on failure, goes to fail_at and then fail, where the message is put
 * together and thrown. Windows hold no cursor, so reads can come in any order, and sub narrows a
 * range without rebasing its offsets.
 */
#include "image/bounded_reader.h"

#include <cstdio>

#include "image/pe_image.h"

namespace gaugehost::image_detail {

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

void fail(std::string_view context, std::string_view detail) {
  std::string message(context);
  message += ": ";
  message += detail;
  throw LoadError(message);
}

Window::Window(std::span<const uint8_t> buffer, uint64_t begin, uint64_t end, std::string context, std::string unit,
               std::string bound)
    : buffer_(buffer),
      begin_(begin),
      end_(end),
      context_(std::move(context)),
      unit_(std::move(unit)),
      bound_(std::move(bound)) {
  // An empty window (begin equal to end) is accepted. The message uses the member context_ because
  // the parameter has already been moved from.
  if (begin_ > end_ || end_ > buffer_.size()) fail(context_, "window outside its buffer");
}

void Window::fail_at(uint64_t at, std::string_view what, std::string_view problem) const {
  std::string detail(what);
  detail += " at " + unit_ + " " + hex(at) + " ";
  detail += problem;
  fail(context_, detail);
}

void Window::need(uint64_t at, uint64_t size, std::string_view what) const {
  if (!holds(at, size)) fail_at(at, what, "lies outside " + bound_);
}

uint8_t Window::u8(uint64_t at, std::string_view what) const {
  need(at, 1, what);
  return buffer_[at];
}

uint16_t Window::u16(uint64_t at, std::string_view what) const {
  need(at, 2, what);
  return uint16_t(buffer_[at] | buffer_[at + 1] << 8);
}

uint32_t Window::u32(uint64_t at, std::string_view what) const {
  need(at, 4, what);
  // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more shifted by
  // 24 would not fit a signed int. Bytes 78 56 34 12 give 0x12345678.
  return uint32_t(buffer_[at]) | uint32_t(buffer_[at + 1]) << 8 | uint32_t(buffer_[at + 2]) << 16 |
         uint32_t(buffer_[at + 3]) << 24;
}

std::span<const uint8_t> Window::bytes(uint64_t at, uint64_t size, std::string_view what) const {
  need(at, size, what);
  return buffer_.subspan(at, size);
}

std::string Window::cstring(uint64_t at, std::string_view what, size_t max_length) const {
  // Rejects a start outside the window, which the loop below would not notice when it lies before
  // begin_.
  need(at, 1, what);
  std::string text;
  for (uint64_t i = at; i < end_; ++i) {
    if (buffer_[i] == 0) return text;
    // The terminator is tested first, so a text of exactly max_length bytes passes: with a limit
    // of 3, "abc" and its NUL is returned, while "abcd" fails at the "d".
    if (text.size() == max_length) fail_at(at, what, "is longer than " + std::to_string(max_length) + " bytes");
    text += char(buffer_[i]);
  }
  fail_at(at, what, "is not terminated within " + bound_);
}

Window Window::renamed(std::string context) const {
  Window copy = *this;
  copy.context_ = std::move(context);
  return copy;
}

Window Window::sub(uint64_t at, uint64_t size, std::string_view what, std::string context, std::string bound) const {
  need(at, size, what);
  // The check above has shown that at + size stays within this window's end, so the sum cannot
  // wrap.
  return Window(buffer_, at, at + size, std::move(context), unit_, std::move(bound));
}

}  // namespace gaugehost::image_detail
