// One accepted connection, from the moment it is accepted until it is closed: whose it is, the
// bytes it has sent that are not read yet, and serving the requests it has sent, in order.
//
// A connection lives in two places in turn. While it waits for a request head (a new connection,
// a kept-alive one between requests, or one whose head is still arriving) it is only a socket and
// a buffer, watched together with every other waiting connection by the server's one polling
// thread; a slow client holds no thread. Once a whole head is buffered, a serving thread takes
// the connection for that request, and hands it back afterwards.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "base/socket.h"
#include "http/router.h"

struct ConnectionSettings {
  size_t keep_alive_max_count = 5;
  // How long a connection may wait for the first byte of its next request.
  time_t keep_alive_timeout_seconds = 5;
  // How long a request head may take from its first byte to its end: a head sent a byte at a
  // time must not keep its connection for hours.
  time_t head_timeout_seconds = 10;
  // How long a serving thread waits for the client to send (a body) or to take a reply.
  time_t read_timeout_seconds = 5;
  time_t write_timeout_seconds = 5;
};

// Bytes received and not consumed yet. Reading takes from the front without moving the rest.
class PendingBytes {
 public:
  bool empty() const { return offset_ == data_.size(); }
  std::string_view view() const { return std::string_view(data_).substr(offset_); }
  void append(const char* data, size_t size);
  size_t take(char* out, size_t size);

 private:
  std::string data_;
  size_t offset_ = 0;
};

// True when `pending` holds a whole request head, or more than a head may hold: either way a
// serving thread can answer it without waiting for the client.
bool head_is_buffered(std::string_view pending);

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes ownership of the accepted socket: the destructor shuts it down and closes it.
  explicit Connection(sockets::Socket socket) : socket_(std::move(socket)) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const sockets::Socket& socket() const { return socket_; }
  PendingBytes& pending() { return pending_; }
  bool head_ready() const { return head_is_buffered(pending_.view()); }

  // Reads what has arrived without waiting. False when the client has closed or failed.
  bool receive_available();

  // When this connection, waiting for a head, is given up: the keep-alive wait with nothing
  // received, or the head deadline counted from the first byte of the head.
  void start_waiting(const ConnectionSettings& settings);
  Clock::time_point wait_deadline() const { return deadline_; }

  size_t requests_served = 0;

 private:
  sockets::Socket socket_;
  PendingBytes pending_;
  bool head_started_ = false;
  time_t head_timeout_seconds_ = 10;
  Clock::time_point deadline_{};
};

// Whether `socket`, just accepted, may be served at all. A connection whose other end belongs to
// another user of this machine is answered 403 {"error": "请求来源无效"} (and the caller closes it)
// before anything of it is read.
bool admit_connection(const sockets::Socket& socket);

// What a server answers every request with.
struct ServedRoutes {
  const RouteTable& routes;
  const std::string& session_secret;
};

// Serves the request whose head `connection` has buffered, and any further requests already
// buffered behind it, in order. Returns true when the connection stays open and waits for its next
// request; false when it is finished (the caller closes it).
bool serve_buffered_requests(Connection& connection, const ConnectionSettings& settings, const ServedRoutes& served);

// The whole answer of a connection that is refused before any of it is read, and then closed.
void send_closing_reply(const sockets::Socket& socket, const std::string& reply);
