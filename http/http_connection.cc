#include "http/http_connection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/peer_owner.h"
#include "http/exchange.h"
#include "http/http_types.h"
#include "http/request_head.h"

namespace {

constexpr logging::Logger LOG{"app"};

bool wait_for(int socket_fd, short events, time_t timeout_seconds) {
  pollfd fd{socket_fd, events, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&fd, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// The client may still be sending what will never be read: closing at once would reset the
// connection, and a reset can destroy the reply before the client has read it. So the sending
// side is shut and the rest of the input dropped, for a second at most.
void linger_before_close(int socket_fd) {
  ::shutdown(socket_fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  char buffer[16384];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{socket_fd, POLLIN, 0};
    if (::poll(&fd, 1, 100) < 0 && errno != EINTR) return;
    if (fd.revents == 0) continue;
    if (::recv(socket_fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

int local_port_of(int socket_fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

// A request's bytes: those the connection has buffered first, then the socket's, each wait
// bounded. Whatever is read past the current request stays buffered for the next one.
class ConnectionSource : public ByteSource {
 public:
  ConnectionSource(Connection& connection, const ConnectionSettings& settings)
      : connection_(connection), settings_(settings) {}

  ssize_t read(char* out, size_t size) override {
    if (connection_.pending().empty()) {
      if (!wait_for(connection_.fd(), POLLIN, settings_.read_timeout_seconds)) return -1;
      char buffer[16384];
      ssize_t n;
      do {
        n = ::recv(connection_.fd(), buffer, sizeof buffer, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      connection_.pending().append(buffer, static_cast<size_t>(n));
    }
    return static_cast<ssize_t>(connection_.pending().take(out, size));
  }

 private:
  Connection& connection_;
  const ConnectionSettings& settings_;
};

bool send_all(int socket_fd, std::string_view bytes, time_t timeout_seconds) {
  while (!bytes.empty()) {
    if (!wait_for(socket_fd, POLLOUT, timeout_seconds)) return false;
    const ssize_t n = ::send(socket_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void send_closing_reply(int socket_fd, const std::string& reply) { send_all(socket_fd, reply, 5); }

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

Connection::~Connection() {
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
}

bool Connection::receive_available() {
  char buffer[16384];
  bool open = true;
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      pending_.append(buffer, static_cast<size_t>(n));
      // Enough for the serving thread; the rest stays in the socket.
      if (head_ready()) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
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

bool admit_connection(int socket_fd) {
  std::string failure;
  if (peer_owner::is_same_user(socket_fd, &failure)) return true;
  if (!failure.empty()) LOG.warning("无法确认连接来自本机当前用户，已拒绝：" + failure);
  const HttpReply refused = HttpReply::error(403, "请求来源无效");
  send_closing_reply(socket_fd, closing_reply(403, refused.content_type, refused.body));
  return false;
}

bool serve_buffered_requests(Connection& connection, const ConnectionSettings& settings, const ServedRoutes& served) {
  ConnectionSource source(connection, settings);
  const ReplyOutput out = [&connection, &settings](std::string_view bytes) {
    return send_all(connection.fd(), bytes, settings.write_timeout_seconds);
  };
  ExchangeContext context{served.routes, served.session_secret};
  context.local_port = local_port_of(connection.fd());
  context.keep_alive_timeout_seconds = static_cast<int>(settings.keep_alive_timeout_seconds);
  context.keep_alive_max_count = settings.keep_alive_max_count;
  while (connection.requests_served < settings.keep_alive_max_count) {
    context.last = ++connection.requests_served == settings.keep_alive_max_count;
    switch (serve_exchange(source, out, context)) {
      case AfterExchange::drain_and_close: linger_before_close(connection.fd()); return false;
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
