// One client connection of the web server, read and written under limits,
// so that slow, idle or greedy clients cost one thread for a bounded time
// and never a growing amount of memory:
//  - a request must arrive whole within kRequestTime of its first byte
//    (a client dribbling bytes is cut off, however steadily it dribbles);
//  - its header part holds at most kMaxHeaderBytes and, once the headers are
//    read, its body at most kMaxBody more, however the body is sent (with a
//    length or chunked);
//  - a reply must be taken within kReplyTime;
//  - an idle connection is closed after kIdleTime.
// Every wait also ends within a tenth of a second once the server stops.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>

namespace gaugehost {

constexpr size_t kMaxHeaderBytes = 16 * 1024;  // the page's requests send well under 1 KiB
constexpr size_t kMaxHeaders = 64;             // header lines per request
constexpr size_t kMaxBody = 64 * 1024;         // the API's bodies are a few dozen bytes
constexpr std::chrono::seconds kRequestTime{10};
constexpr std::chrono::seconds kReplyTime{30};
constexpr std::chrono::seconds kIdleTime{5};

class Connection : public httplib::Stream {
 public:
  Connection(socket_t sock, const std::atomic<bool>& stopping) : sock_(sock), stopping_(stopping) {}

  // Waits up to kIdleTime for the next request; false when none comes.
  bool await_request();
  // Starts the limits of the next request.
  void begin_request();
  // The headers are read: the body may now take kMaxBody more bytes.
  void allow_body() { limit_ = taken_ + kMaxBody; in_body_ = true; }
  size_t header_bytes() const { return taken_; }
  // The request went past a size limit; `in_body`: past the body's.
  bool over_limit() const { return over_limit_; }
  bool in_body() const { return in_body_; }
  // The request did not arrive whole within kRequestTime.
  bool timed_out() const { return timed_out_; }
  // After refusing an oversized request: stop sending, and read (and drop)
  // what the client still sends for a moment, so it sees the refusal
  // instead of a reset connection.
  void finish_refusal();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 private:
  using Clock = std::chrono::steady_clock;
  bool wait(short events, Clock::time_point deadline) const;

  socket_t sock_;
  const std::atomic<bool>& stopping_;
  char buffer_[4096];
  size_t buffered_ = 0, used_ = 0;  // bytes in buffer_, bytes of them handed out
  size_t taken_ = 0;                // bytes of this request handed out
  size_t limit_ = kMaxHeaderBytes;
  bool in_body_ = false, over_limit_ = false, timed_out_ = false, replying_ = false;
  Clock::time_point read_deadline_{}, write_deadline_{};
};

}  // namespace gaugehost
