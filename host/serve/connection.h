// One client connection of the web server: a small record on the server's
// event loop, so a slow, idle or greedy client costs its socket and a few
// kilobytes, never a thread. Each request is read by a fresh parser under
// these limits, each bound beside the operation it bounds:
//  - an idle connection waits at most `idle` (5 s) for a request's first
//    byte;
//  - a request must arrive whole within `request` (10 s) of its first
//    byte (408), however steadily a client dribbles it;
//  - its request line and headers hold at most kMaxHeaderBytes (414 while
//    the request line is still unfinished, else 431) in at most kMaxHeaders
//    lines (431), and its body at most kMaxBody (413), however it is sent
//    (with a length or chunked);
//  - a reply must be taken within `reply` (30 s).
// A request that breaks a limit is answered and the connection closed; what
// the client still sends is read and dropped for a moment, so it sees the
// answer instead of a reset connection.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "serve/api.h"

namespace gaugehost {

constexpr size_t kMaxHeaderBytes = 16 * 1024;  // the page's requests send well under 1 KiB
constexpr size_t kMaxHeaders = 64;             // header lines per request
constexpr size_t kMaxBody = 64 * 1024;         // the API's bodies are a few dozen bytes

// The limits on time (the `idle`, `request` and `reply` above) and on open
// connections, as the server keeps them (tests make them smaller).
struct ConnectionLimits {
  std::chrono::milliseconds request{10000};
  std::chrono::milliseconds reply{30000};
  std::chrono::milliseconds idle{5000};
  size_t open = 512;  // connections open at once; past that the oldest idle one is closed, or the new one refused
};

class Connection;

// The way back onto the loop for replies from other threads (a gauge's
// runner): it outlives the server, and once the server is gone a reply is
// dropped instead of posted.
struct LoopGate {
  std::mutex mutex;
  boost::asio::io_context* loop = nullptr;
};

// What connections share: the loop, the API, and the open connections, which
// the server uses to close the oldest idle one when too many are open and to
// drain them when it stops.
struct ConnectionPool {
  boost::asio::io_context& loop;
  PanelApi& api;
  std::shared_ptr<LoopGate> gate;
  ConnectionLimits limits;
  int port = 0;
  bool draining = false;  // the server is stopping: each connection closes after its reply
  std::list<std::shared_ptr<Connection>> open;
  std::function<void()> on_empty;  // while draining, once the last connection closed
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, ConnectionPool& pool);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Puts a new connection into the pool; start() it then.
  static std::shared_ptr<Connection> open(boost::asio::ip::tcp::socket socket, ConnectionPool& pool);
  void start();  // waits for the first request
  // Waiting for a request, with none of it arrived.
  bool idle() const { return state_ == State::idle && buffer_.size() == 0; }
  // Something of a request has arrived, on the socket or already read.
  bool has_input();
  std::chrono::steady_clock::time_point since() const { return since_; }
  void close();

 private:
  enum class State { idle, reading, serving, writing, closing };
  void await_request();
  void begin_request();
  void on_header(boost::beast::error_code error);
  void on_body(boost::beast::error_code error);
  void read_failed(boost::beast::error_code error);
  void dispatch();
  void respond(ApiReply reply, bool close_after);
  void refuse(int status, const std::string& message);
  void on_written(boost::beast::error_code error);
  void drain_and_close();
  void arm(std::chrono::steady_clock::duration limit);

  boost::asio::ip::tcp::socket socket_;
  ConnectionPool& pool_;
  std::list<std::shared_ptr<Connection>>::iterator in_pool_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::shared_ptr<void> response_;  // the reply being written
  State state_ = State::idle;
  std::chrono::steady_clock::time_point since_;
  bool timed_out_ = false, close_after_ = false, head_ = false;
  size_t drained_ = 0;
  uint64_t armed_ = 0;  // counts the limits set, so a stale one is ignored
};

}  // namespace gaugehost
