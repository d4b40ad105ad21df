#include "http/http_connection.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/peer_owner.h"
#include "http/exchange.h"
#include "http/http_types.h"
#include "http/request_head.h"

namespace {

constexpr logging::Logger LOG{"app"};

bool wait_for(const sockets::Socket& socket, unsigned wanted, time_t timeout_seconds) {
  return sockets::wait_ready(socket, wanted, std::chrono::seconds(timeout_seconds)) != 0;
}

// The client may still be sending what will never be read: closing at once would reset the
// connection, and a reset can destroy the reply before the client has read it. So the sending
// side is shut and the rest of the input dropped, for a second at most.
void linger_before_close(const sockets::Socket& socket) {
  sockets::shut_down_sending(socket);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  char buffer[16384];
  while (std::chrono::steady_clock::now() < deadline) {
    if (sockets::wait_ready(socket, sockets::READABLE, std::chrono::milliseconds(100)) == 0) continue;
    if (sockets::receive(socket, buffer, sizeof buffer) <= 0) return;
  }
}

// A request's bytes: those the connection has buffered first, then the socket's, each wait
// bounded. Whatever is read past the current request stays buffered for the next one.
class ConnectionSource : public ByteSource {
 public:
  ConnectionSource(Connection& connection, const ConnectionSettings& settings)
      : connection_(connection), settings_(settings) {}

  std::ptrdiff_t read(char* out, size_t size) override {
    if (connection_.pending().empty()) {
      if (!wait_for(connection_.socket(), sockets::READABLE, settings_.read_timeout_seconds)) return -1;
      char buffer[16384];
      const long n = sockets::receive(connection_.socket(), buffer, sizeof buffer);
      if (n <= 0) return n;
      connection_.pending().append(buffer, static_cast<size_t>(n));
    }
    return static_cast<std::ptrdiff_t>(connection_.pending().take(out, size));
  }

 private:
  Connection& connection_;
  const ConnectionSettings& settings_;
};

bool send_all(const sockets::Socket& socket, std::string_view bytes, time_t timeout_seconds) {
  while (!bytes.empty()) {
    if (!wait_for(socket, sockets::WRITABLE, timeout_seconds)) return false;
    const long n = sockets::send(socket, bytes.data(), bytes.size());
    if (n == sockets::WOULD_WAIT) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void send_closing_reply(const sockets::Socket& socket, const std::string& reply) { send_all(socket, reply, 5); }

void PendingBytes::append(const char* data, size_t size) {
  if (empty()) {
    data_.clear();
    offset_ = 0;
  }
  data_.append(data, size);
}

size_t PendingBytes::take(char* out, size_t size) {
  const size_t count = std::min(size, data_.size() - offset_);
  std::memcpy(out, data_.data() + offset_, count);
  offset_ += count;
  return count;
}

bool head_is_buffered(std::string_view pending) {
  // The end of the section: a line holding only CR after the request line (request_head.h).
  const std::string_view within = pending.substr(0, MAX_HEADER_SECTION_BYTES + 1);
  if (within.find("\n\r\n") != std::string_view::npos) return true;
  if (pending.size() > MAX_HEADER_SECTION_BYTES) return true;
  return static_cast<size_t>(std::count(within.begin(), within.end(), '\n')) > MAX_HEADER_SECTION_LINES;
}

Connection::~Connection() { sockets::shut_down(socket_); }

bool Connection::receive_available() {
  char buffer[16384];
  bool open = true;
  for (;;) {
    const long n = sockets::receive(socket_, buffer, sizeof buffer, false);
    if (n > 0) {
      pending_.append(buffer, static_cast<size_t>(n));
      // Enough for the serving thread; the rest stays in the socket.
      if (head_ready()) break;
      continue;
    }
    open = n == sockets::WOULD_WAIT;
    break;
  }
  // The head's own deadline runs from its first byte.
  if (!head_started_ && !pending_.empty()) {
    head_started_ = true;
    deadline_ = Clock::now() + std::chrono::seconds(head_timeout_seconds_);
  }
  return open;
}

void Connection::start_waiting(const ConnectionSettings& settings) {
  head_timeout_seconds_ = settings.head_timeout_seconds;
  head_started_ = !pending_.empty();
  deadline_ = Clock::now() + std::chrono::seconds(head_started_ ? settings.head_timeout_seconds
                                                                : settings.keep_alive_timeout_seconds);
}

bool admit_connection(const sockets::Socket& socket) {
  std::string failure;
  // The owner check takes the system's handle as a number: a descriptor, or a Windows SOCKET,
  // whose handle values have 32 significant bits.
  if (peer_owner::is_same_user(static_cast<int>(socket.handle()), &failure)) return true;
  if (!failure.empty()) LOG.warning("无法确认连接来自本机当前用户，已拒绝：" + failure);
  const HttpReply refused = HttpReply::error(403, "请求来源无效");
  send_closing_reply(socket, closing_reply(403, refused.content_type, refused.body));
  return false;
}

bool serve_buffered_requests(Connection& connection, const ConnectionSettings& settings, const ServedRoutes& served) {
  ConnectionSource source(connection, settings);
  const ReplyOutput out = [&connection, &settings](std::string_view bytes) {
    return send_all(connection.socket(), bytes, settings.write_timeout_seconds);
  };
  ExchangeContext context{served.routes, served.session_secret};
  context.local_port = sockets::local_port(connection.socket());
  context.keep_alive_timeout_seconds = static_cast<int>(settings.keep_alive_timeout_seconds);
  context.keep_alive_max_count = settings.keep_alive_max_count;
  while (connection.requests_served < settings.keep_alive_max_count) {
    context.last = ++connection.requests_served == settings.keep_alive_max_count;
    switch (serve_exchange(source, out, context)) {
      case AfterExchange::drain_and_close: linger_before_close(connection.socket()); return false;
      case AfterExchange::close: return false;
      case AfterExchange::keep_open: break;
    }
    if (context.last) return false;
    // A request sent behind this one (pipelined) is answered next, in order; otherwise the
    // connection waits for its next request without a thread.
    if (!connection.head_ready()) return true;
  }
  return false;
}
