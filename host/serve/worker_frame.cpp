/*
 * Turns lists of byte strings into length-prefixed messages and back, over a stream that may split
 * or join them anywhere. frame() builds a message and send_all() writes it out. On the other side
 * read_from() appends whatever arrives to inbox_, and take() is called again until a whole message
 * is there.
 */
#include "serve/worker_frame.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace gaugehost {

namespace {

void put_word(std::string& out, uint32_t word) { out.append(reinterpret_cast<const char*>(&word), 4); }

}  // namespace

std::string frame(const std::vector<std::string_view>& fields) {
  std::string out;
  put_word(out, uint32_t(fields.size()));
  for (std::string_view field : fields) {
    put_word(out, uint32_t(field.size()));
    out.append(field);
  }
  return out;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, a closed other end would raise SIGPIPE; with it the call fails and the
    // answer is false.
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(size_t(sent));
  }
  return true;
}

FrameReader::Got FrameReader::take(std::vector<std::string>& fields) {
  size_t at = 0;
  auto word = [&](uint32_t& value) {
    if (inbox_.size() - at < 4) return false;
    std::memcpy(&value, inbox_.data() + at, 4);
    at += 4;
    return true;
  };
  uint32_t count = 0;
  if (!word(count)) return Got::more;
  if (count > limits_.fields) return Got::too_many_fields;
  // The whole message's size, as far as its lengths are known yet.
  uint64_t size = 4 + uint64_t(count) * 4;
  // Tested before reserve(), so a huge count allocates nothing.
  if (size > limits_.bytes) return Got::oversized;
  std::vector<std::pair<size_t, uint32_t>> spans;  // each field's offset and length
  spans.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!word(length)) return Got::more;
    // The sum has 64 bits, so 32-bit lengths cannot wrap it past the limit.
    size += length;
    if (size > limits_.bytes) return Got::oversized;
    if (inbox_.size() - at < length) return Got::more;
    spans.emplace_back(at, length);
    at += length;
  }
  fields.clear();
  for (auto [offset, length] : spans) fields.emplace_back(inbox_, offset, length);
  // Only a complete message is removed; after `more` the inbox is untouched and the next call
  // parses from its start.
  inbox_.erase(0, at);
  return Got::frame;
}

bool FrameReader::read_from(int fd) {
  char buffer[65536];
  ssize_t got;
  do got = ::read(fd, buffer, sizeof buffer);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  inbox_.append(buffer, size_t(got));
  return true;
}

}  // namespace gaugehost
