/*
 * Sends HTTP/1.1 requests over one loopback socket and cuts the replies out of the received byte
 * stream. A request is built as text, sent in full, then answered by the reply reader, which
 * collects bytes in a buffer until the headers and the announced body are there. Bytes beyond that
 * reply stay buffered for the next read, so replies must be read in the order of their requests.
 * Closing the socket also empties the buffer, and the next send opens a new connection.
 */
#include "http_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace gaugehost::testing {

namespace {

std::string lower(std::string text) {
  // The cast keeps bytes above 0x7F from reaching tolower as negative values, which is undefined
  // behaviour.
  for (char& c : text) c = char(std::tolower(uint8_t(c)));
  return text;
}

}  // namespace

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

std::string HttpReply::header(const std::string& name) const {
  // The colon is part of the match, so asking for "Content" does not find "Content-Length".
  const std::string wanted = lower(name) + ":";
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find("\r\n", at);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(at, end - at);
    if (lower(line.substr(0, wanted.size())) == wanted) {
      std::string value = line.substr(wanted.size());
      // For a value of spaces only, the search gives npos and the erase leaves an empty string.
      value.erase(0, value.find_first_not_of(' '));
      return value;
    }
    at = end + 2;
  }
  return "";
}

HttpClient::HttpClient(int port, std::chrono::milliseconds timeout) : port_(port), timeout_(timeout) {}

HttpClient::~HttpClient() { close(); }

void HttpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Leftover bytes belong to the old connection and would otherwise be read as the start of the
  // next one's reply.
  inbox_.clear();
}

bool HttpClient::connect() {
  if (fd_ < 0) fd_ = connect_loopback(port_);
  return fd_ >= 0;
}

bool HttpClient::send_raw(const std::string& bytes) {
  if (!connect()) return false;
  for (size_t at = 0; at < bytes.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that ends the process.
    ssize_t sent = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    at += size_t(sent);
  }
  return true;
}

std::optional<HttpReply> HttpClient::request(const std::string& method, const std::string& path,
                                             const std::string& body) {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  if (method == "POST") text += "Content-Type: application/json\r\n";
  if (method == "POST" || !body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  // A kept-alive connection the server has since closed fails at once: try a fresh one.
  bool fresh = fd_ < 0;
  if (!send_raw(text)) {
    if (fresh) return std::nullopt;
    close();
    if (!send_raw(text)) return std::nullopt;
    fresh = true;
  }
  auto reply = read_reply();
  if (!reply && !fresh && inbox_.empty()) {
    close();
    if (!send_raw(text)) return std::nullopt;
    reply = read_reply();
  }
  return reply;
}

bool HttpClient::closed_by_server() {
  if (fd_ < 0) return false;
  pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
  char byte;
  // A readable socket that yields 0 bytes has reached end of stream; MSG_PEEK leaves any real data
  // in place for read_reply.
  const bool closed = ::poll(&ready, 1, int(timeout_.count())) > 0 && ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
  if (closed) close();
  return closed;
}

std::optional<HttpReply> HttpClient::read_reply() {
  // One deadline covers headers and body together, so a server that trickles bytes cannot extend
  // the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  auto more = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (fd_ < 0 || left.count() <= 0) return false;
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, int(left.count())) <= 0) return false;
    char buffer[65536];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    inbox_.append(buffer, size_t(got));
    return true;
  };
  size_t header_end;
  while ((header_end = inbox_.find("\r\n\r\n")) == std::string::npos)
    if (!more()) {
      close();
      return std::nullopt;
    }
  HttpReply reply;
  reply.headers = inbox_.substr(0, header_end);
  // In "HTTP/1.1 200" the status starts at offset 9 and ends at length 12, so anything shorter has
  // no full status to parse.
  if (reply.headers.rfind("HTTP/1.", 0) != 0 || reply.headers.size() < 12) {
    close();
    return std::nullopt;
  }
  reply.status = std::atoi(reply.headers.c_str() + 9);
  std::string length = reply.header("Content-Length");
  size_t size = length.empty() ? 0 : size_t(std::strtoull(length.c_str(), nullptr, 10));
  // With header_end 100 and a length of 20, this waits for 124 bytes: the headers, the four-byte
  // blank line and the body.
  while (inbox_.size() < header_end + 4 + size)
    if (!more()) {
      close();
      return std::nullopt;
    }
  reply.body = inbox_.substr(header_end + 4, size);
  inbox_.erase(0, header_end + 4 + size);
  // This must follow the copy of the body, since closing clears the buffer.
  if (lower(reply.header("Connection")) == "close") close();
  return reply;
}

}  // namespace gaugehost::testing
