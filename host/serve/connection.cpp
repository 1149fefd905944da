#include "serve/connection.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <algorithm>
#include <string_view>

#include "serve/trust.h"

namespace gaugehost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kDrainBytes = 16 * 1024 * 1024;  // read and dropped after a refusal, at most
constexpr std::chrono::seconds kDrainTime{1};
constexpr std::chrono::milliseconds kDrainingIdleTime{200};  // a stopping server waits this long for a request

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes (and, in a query, '+' for a space) decoded; a malformed
// escape stays as it is.
std::string decode(std::string_view text, bool query) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += char(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += query && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// A request target "/path?a=1&b=2" as a path and its query.
void read_target(std::string_view target, ApiRequest& request) {
  size_t mark = target.find('?');
  request.path = decode(target.substr(0, mark), false);
  if (mark == std::string_view::npos) return;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (!pair.empty())
      request.query.emplace(decode(pair.substr(0, eq), true),
                            eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1), true));
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
}

}  // namespace

Connection::Connection(tcp::socket socket, ConnectionPool& pool)
    : socket_(std::move(socket)),
      pool_(pool),
      in_pool_(pool.open.end()),
      timer_(pool.loop),
      buffer_(kMaxHeaderBytes + kMaxBody + 16 * 1024),
      since_(Clock::now()) {
  beast::error_code ignored;
  // A reply goes out as headers, then body: without this the body waits for
  // the client's delayed acknowledgement of the headers (40 ms).
  socket_.set_option(tcp::no_delay(true), ignored);
}

std::shared_ptr<Connection> Connection::open(tcp::socket socket, ConnectionPool& pool) {
  auto connection = std::make_shared<Connection>(std::move(socket), pool);
  connection->in_pool_ = pool.open.insert(pool.open.end(), connection);
  return connection;
}

void Connection::start() { await_request(); }

bool Connection::has_input() {
  beast::error_code error;
  return buffer_.size() > 0 || socket_.available(error) > 0;
}

void Connection::close() {
  if (state_ == State::closing && !socket_.is_open()) return;
  auto self = shared_from_this();  // the pool may hold the last reference
  state_ = State::closing;
  timer_.cancel();
  beast::error_code ignored;
  socket_.close(ignored);
  if (in_pool_ != pool_.open.end()) {
    pool_.open.erase(in_pool_);
    in_pool_ = pool_.open.end();
    if (pool_.draining && pool_.open.empty() && pool_.on_empty) pool_.on_empty();
  }
}

// Sets the one limit on whatever the connection is doing now; when it runs
// out, a read in progress is cancelled (and answered 408) or the connection
// closed.
void Connection::arm(Clock::duration limit) {
  timer_.expires_after(limit);
  // A wait that ran out just as the connection moved on is for a limit no longer set.
  timer_.async_wait([self = shared_from_this(), armed = ++armed_](beast::error_code error) {
    if (error == asio::error::operation_aborted || armed != self->armed_) return;
    if (self->state_ == State::closing || self->state_ == State::serving) return;
    if (self->state_ == State::reading) {
      self->timed_out_ = true;
      beast::error_code ignored;
      self->socket_.cancel(ignored);
    } else {
      self->close();
    }
  });
}

void Connection::await_request() {
  state_ = State::idle;
  since_ = Clock::now();
  if (buffer_.size() > 0) return begin_request();  // the next request came with the last
  arm(pool_.draining ? std::min(kDrainingIdleTime, pool_.limits.idle) : pool_.limits.idle);
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code error) {
    if (error || self->state_ != State::idle) return self->close();
    self->begin_request();
  });
}

void Connection::begin_request() {
  state_ = State::reading;
  since_ = Clock::now();
  timed_out_ = false;
  parser_.emplace();
  parser_->header_limit(uint32_t(kMaxHeaderBytes));
  parser_->body_limit(kMaxBody);
  arm(pool_.limits.request);
  http::async_read_header(socket_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code error, size_t) { self->on_header(error); });
}

void Connection::on_header(beast::error_code error) {
  if (error) return read_failed(error);
  const auto& request = parser_->get();
  if (size_t(std::distance(request.begin(), request.end())) > kMaxHeaders)
    return refuse(431, "the request's headers are too large");
  std::vector<std::string_view> hosts, origins;
  for (const auto& field : request) {
    if (field.name() == http::field::host) hosts.push_back(view(field.value()));
    if (field.name() == http::field::origin) origins.push_back(view(field.value()));
  }
  if (auto refusal = refuse_foreign({view(request.method_string()), hosts, origins}, pool_.port))
    return refuse(refusal->status, refusal->message);
  if (parser_->is_done()) return dispatch();
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code error, size_t) { self->on_body(error); });
}

void Connection::on_body(beast::error_code error) {
  if (error) return read_failed(error);
  dispatch();
}

void Connection::read_failed(beast::error_code error) {
  if (state_ == State::closing) return;
  if (timed_out_) return refuse(408, "the request did not arrive in time");
  if (error == http::error::end_of_stream || error == asio::error::eof || error == asio::error::connection_reset ||
      error == asio::error::operation_aborted)
    return close();
  if (error == http::error::header_limit || (error == http::error::buffer_overflow && !parser_->is_header_done())) {
    // The parser takes the request line, then each header line, off the
    // buffer as it completes: a method known means the request line was whole.
    if (parser_->get().method_string().empty()) return refuse(414, "the request line is too long");
    return refuse(431, "the request's headers are too large");
  }
  if (error == http::error::body_limit || error == http::error::buffer_overflow)
    return refuse(413, "the body is too large");
  refuse(400, "the request cannot be read");
}

void Connection::dispatch() {
  ++armed_;
  timer_.cancel();
  state_ = State::serving;
  since_ = Clock::now();
  auto& message = parser_->get();
  ApiRequest request;
  request.method = std::string(view(message.method_string()));
  read_target(view(message.target()), request);
  request.content_type = std::string(view(message[http::field::content_type]));
  request.body = std::move(message.body());
  head_ = message.method() == http::verb::head;
  close_after_ = !message.keep_alive();
  parser_.reset();
  // The gauge may answer on another thread: the reply comes back through
  // the gate, to this connection if it is still open.
  std::weak_ptr<Connection> weak = shared_from_this();
  pool_.api.handle_async(request, [gate = pool_.gate, weak](ApiReply reply) {
    std::lock_guard lock(gate->mutex);
    if (!gate->loop) return;
    asio::post(*gate->loop, [weak, reply = std::move(reply)]() mutable {
      if (auto self = weak.lock(); self && self->state_ == State::serving) self->respond(std::move(reply), false);
    });
  });
}

void Connection::refuse(int status, const std::string& message) {
  head_ = false;
  respond(json_reply({{"error", message}}, status), true);
}

void Connection::respond(ApiReply reply, bool close_after) {
  state_ = State::writing;
  since_ = Clock::now();
  close_after_ = close_after_ || close_after || pool_.draining;
  auto response = std::make_shared<http::response<http::string_body>>(http::int_to_status(unsigned(reply.status)), 11);
  if (response->result() == http::status::unknown) response->result(unsigned(reply.status));
  response->set(http::field::content_type, reply.content_type);
  // The page always asks again for the newest state; nothing is to be cached.
  response->set(http::field::cache_control, "no-store");
  if (reply.retry_after > 0) response->set(http::field::retry_after, std::to_string(reply.retry_after));
  response->keep_alive(!close_after_);
  response->body() = std::move(reply.body);
  response->prepare_payload();
  if (head_) {
    size_t length = response->body().size();
    response->body().clear();
    response->content_length(length);
  }
  response_ = response;
  arm(pool_.limits.reply);
  http::async_write(socket_, *response, [self = shared_from_this()](beast::error_code error, size_t) {
    self->on_written(error);
  });
}

void Connection::on_written(beast::error_code error) {
  ++armed_;
  timer_.cancel();
  response_.reset();
  if (error) return close();
  if (close_after_) return drain_and_close();
  await_request();
}

// After the last reply: stop sending, and read (and drop) what the client
// still sends for a moment, so it sees the reply instead of a reset.
void Connection::drain_and_close() {
  state_ = State::closing;
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  timer_.expires_after(kDrainTime);
  timer_.async_wait([self = shared_from_this()](beast::error_code error) {
    if (error != asio::error::operation_aborted) self->close();
  });
  buffer_.clear();
  auto sink = [self = shared_from_this()](auto& again, beast::error_code error, size_t got) -> void {
    self->drained_ += got;
    self->buffer_.clear();
    if (error || self->drained_ >= kDrainBytes || !self->socket_.is_open()) return self->close();
    self->socket_.async_read_some(self->buffer_.prepare(16384), [again](beast::error_code e, size_t n) mutable {
      again(again, e, n);
    });
  };
  sink(sink, {}, 0);
}

}  // namespace gaugehost
