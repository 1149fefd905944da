// A small HTTP/1.1 client over a plain loopback socket, for the load test and
// the benchmark: one keep-alive connection, one request at a time, every wait
// bounded. It reads replies with a Content-Length (all the server sends) and
// says plainly when a connection closed or timed out instead of answering.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "time_scale.h"

namespace gaugehost::testing {

struct HttpReply {
  int status = 0;
  std::string headers;  // the header block as sent, lines joined by "\r\n"
  std::string body;
  std::string header(const std::string& name) const;  // "" when absent; names ignore case
};

class HttpClient {
 public:
  explicit HttpClient(int port, std::chrono::milliseconds timeout = kPromptly);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request (connecting first when needed) and reads its reply;
  // nothing when the connection closed or the wait ran out. A JSON body gets
  // its Content-Type. The Host header names the server as the page does.
  std::optional<HttpReply> request(const std::string& method, const std::string& path, const std::string& body = "");
  std::optional<HttpReply> get(const std::string& path) { return request("GET", path); }
  std::optional<HttpReply> post(const std::string& path, const std::string& body) {
    return request("POST", path, body);
  }
  // Raw bytes on the connection, and the reply to them.
  bool send_raw(const std::string& bytes);
  std::optional<HttpReply> read_reply();
  // Waits, within the timeout, for the server to close the connection
  // without being asked anything; true once it has.
  bool closed_by_server();
  void close();
  bool connected() const { return fd_ >= 0; }

 private:
  bool connect();
  int port_;
  std::chrono::milliseconds timeout_;
  int fd_ = -1;
  std::string inbox_;
};

// Opens a connection to 127.0.0.1:port; -1 when it cannot.
int connect_loopback(int port);

}  // namespace gaugehost::testing
