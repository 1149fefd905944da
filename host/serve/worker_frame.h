// The framing of messages on the channel between the server and a gauge's
// worker, and nothing else: a count, then that many fields, each a length
// and its bytes (count and lengths as 4 bytes, host order). The reader
// holds every message to limits given by its kind, and knows a message is
// too big from its lengths, before its bytes arrive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gaugehost {

struct FrameLimits {
  size_t fields;  // fields per message at most
  size_t bytes;   // a whole message's bytes at most, count and lengths included
};

// A reply is the number of the request it answers, its status, content
// type, body and log entries. The largest real one is a picture at the
// largest scale (the radio's about 120 KB, one of busy photographic art a
// few MB) or a full log page with a state (well under 1 MB); the limit
// leaves a wide margin above both.
constexpr FrameLimits kReplyFrame{.fields = 5, .bytes = size_t(32) << 20};
// A request holds its number and what one HTTP request holds (its headers
// and body under 100 KB, a query of at most a few thousand keys); the start
// holds the load options and the carried variables.
constexpr FrameLimits kRequestFrame{.fields = size_t(1) << 16, .bytes = size_t(4) << 20};

std::string frame(const std::vector<std::string_view>& fields);

// Sends all of `data`; false when the other end is gone.
bool send_all(int fd, std::string_view data);

class FrameReader {
 public:
  explicit FrameReader(FrameLimits limits) : limits_(limits) {}

  enum class Got { frame, more, too_many_fields, oversized };
  // Takes one whole message off the front of what was read into `fields`;
  // `more` while it is incomplete.
  Got take(std::vector<std::string>& fields);
  // Appends what can be read on `fd` now; false at the end of the stream or
  // on an error.
  bool read_from(int fd);
  bool empty() const { return inbox_.empty(); }
  void clear() { inbox_.clear(); }

 private:
  FrameLimits limits_;
  std::string inbox_;
};

}  // namespace gaugehost
