#include "serve/connection.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace gaugehost {

namespace {

void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

}  // namespace

bool Connection::wait(short events, Clock::time_point deadline) const {
  for (;;) {
    if (stopping_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{.fd = sock_, .events = events, .revents = 0};
    int polled = ::poll(&ready, 1, int(std::min<long long>(left, 100)));
    if (polled > 0) return true;
    if (polled < 0 && errno != EINTR) return false;
  }
}

bool Connection::await_request() { return used_ < buffered_ || wait(POLLIN, Clock::now() + kIdleTime); }

void Connection::begin_request() {
  taken_ = 0;
  limit_ = kMaxHeaderBytes;
  in_body_ = over_limit_ = timed_out_ = replying_ = false;
  read_deadline_ = Clock::now() + kRequestTime;
}

bool Connection::is_readable() const { return used_ < buffered_ || wait(POLLIN, read_deadline_); }

bool Connection::is_writable() const {
  return wait(POLLOUT, replying_ ? write_deadline_ : Clock::now() + kReplyTime);
}

ssize_t Connection::read(char* ptr, size_t size) {
  if (taken_ >= limit_) {
    over_limit_ = true;
    return -1;
  }
  if (used_ == buffered_) {
    if (!wait(POLLIN, read_deadline_)) {
      timed_out_ = !stopping_;
      return -1;
    }
    ssize_t got = ::recv(sock_, buffer_, sizeof buffer_, 0);
    if (got <= 0) return got;
    buffered_ = size_t(got);
    used_ = 0;
  }
  size_t n = std::min({size, buffered_ - used_, limit_ - taken_});
  std::copy_n(buffer_ + used_, n, ptr);
  used_ += n;
  taken_ += n;
  return ssize_t(n);
}

ssize_t Connection::write(const char* ptr, size_t size) {
  if (!replying_) {
    replying_ = true;
    write_deadline_ = Clock::now() + kReplyTime;
  }
  if (!wait(POLLOUT, write_deadline_)) return -1;
  return ::send(sock_, ptr, size, MSG_NOSIGNAL);
}

void Connection::finish_refusal() {
  ::shutdown(sock_, SHUT_WR);
  constexpr size_t kDrainBytes = 16 * 1024 * 1024;
  auto deadline = Clock::now() + std::chrono::seconds(1);
  char sink[16384];
  for (size_t drained = 0; drained < kDrainBytes && wait(POLLIN, deadline);) {
    ssize_t got = ::recv(sock_, sink, sizeof sink, 0);
    if (got <= 0) break;
    drained += size_t(got);
  }
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

}  // namespace gaugehost
