#include "http/http_connection.h"

#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "http/http_types.h"
#include "base/log.h"
#include "base/peer_owner.h"

namespace {

constexpr logging::Logger LOG{"app"};

// What the request being handled on this thread has decided about its connection.
struct ConnectionState {
  bool close_after_reply = false;
};
thread_local ConnectionState* current_connection = nullptr;

// A reply written straight to the socket, for connections the library never gets to see.
void send_raw_reply(int socket_fd, const char* status_line, const HttpReply& reply) {
  const std::string text = std::string("HTTP/1.1 ") + status_line + "\r\nContent-Type: " + reply.content_type +
                           "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                           "\r\nConnection: close\r\n\r\n" + reply.body;
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(socket_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// The library's own stream for the socket, with the header section counted: past the bounds a
// read fails, nothing more is written (the library would answer 400), and the connection
// answers 431 itself.
class HeaderBoundStream : public httplib::Stream {
 public:
  explicit HeaderBoundStream(httplib::Stream& inner) : inner_(inner) {}
  bool too_large() const { return too_large_; }

  bool is_readable() const override { return inner_.is_readable(); }
  bool is_writable() const override { return !too_large_ && inner_.is_writable(); }
  ssize_t read(char* ptr, size_t size) override {
    if (too_large_) return -1;
    const ssize_t n = inner_.read(ptr, size);
    if (n > 0 && in_header_section_) count(ptr, static_cast<size_t>(n));
    return too_large_ ? -1 : n;
  }
  ssize_t write(const char* ptr, size_t size) override { return too_large_ ? -1 : inner_.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { inner_.get_remote_ip_and_port(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { inner_.get_local_ip_and_port(ip, port); }
  socket_t socket() const override { return inner_.socket(); }

 private:
  // The section ends at the first line that holds only CR after the request line: the library's
  // own rule (a bare LF line does not end it).
  void count(const char* data, size_t size) {
    for (size_t i = 0; i < size && in_header_section_; ++i) {
      if (++bytes_ > MAX_HEADER_SECTION_BYTES) {
        too_large_ = true;
        return;
      }
      if (data[i] != '\n') {
        line_ += data[i] == '\r' && line_ == 0 ? 1 : 2;  // 1: CR alone so far
        continue;
      }
      const bool blank = line_ == 1;
      line_ = 0;
      if (blank && lines_ > 0) {
        in_header_section_ = false;
      } else if (++lines_ > MAX_HEADER_SECTION_LINES) {
        too_large_ = true;
      }
    }
  }

  httplib::Stream& inner_;
  bool in_header_section_ = true;
  bool too_large_ = false;
  size_t bytes_ = 0;
  size_t lines_ = 0;  // complete lines that were not blank
  size_t line_ = 0;   // the current line so far: 0 empty, 1 a lone CR, more otherwise
};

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

std::string address_text(const sockaddr_storage& address, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  return text;
}

// The library's view of a connection: reads come from the bytes the connection has buffered
// first, and whatever is read past the current request stays buffered for the next one.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(Connection& connection, const ConnectionSettings& settings)
      : connection_(connection), settings_(settings) {}

  bool is_readable() const override {
    return !connection_.pending().empty() || wait_for(connection_.fd(), POLLIN, settings_.read_timeout_seconds);
  }
  bool is_writable() const override { return wait_for(connection_.fd(), POLLOUT, settings_.write_timeout_seconds); }
  ssize_t read(char* ptr, size_t size) override {
    if (connection_.pending().empty()) {
      if (!wait_for(connection_.fd(), POLLIN, settings_.read_timeout_seconds)) return -1;
      char buffer[16384];
      const ssize_t n = ::recv(connection_.fd(), buffer, sizeof buffer, 0);
      if (n <= 0) return n;
      connection_.pending().append(buffer, static_cast<size_t>(n));
    }
    return static_cast<ssize_t>(connection_.pending().take(ptr, size));
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(connection_.fd(), ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(connection_.fd(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      ip = address_text(address, port);
    }
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(connection_.fd(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      ip = address_text(address, port);
    }
  }
  socket_t socket() const override { return connection_.fd(); }

 private:
  Connection& connection_;
  const ConnectionSettings& settings_;
};

}  // namespace

void close_connection_after_reply() {
  if (current_connection) current_connection->close_after_reply = true;
}

BodyRead read_bounded_body(const httplib::Request& request, const httplib::ContentReader& read) {
  BodyRead result;
  const auto keep = [&result](const char* data, size_t size) {
    if (size > MAX_BODY_BYTES - result.body.size()) {
      result.too_long = true;
      return false;
    }
    result.body.append(data, size);
    return true;
  };
  // No route takes a form upload; its parts are read (and bounded) only to reach the route's answer.
  result.complete = request.is_multipart_form_data()
                        ? read([](const httplib::MultipartFormData&) { return true; }, keep)
                        : read(keep);
  if (!result.complete) close_connection_after_reply();
  return result;
}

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
  // The library's rule for the end of the section: a line holding only CR after the request line.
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
  send_raw_reply(socket_fd, "403 Forbidden", HttpReply::error(403, "请求来源无效"));
  return false;
}

bool serve_buffered_requests(Connection& connection, const ConnectionSettings& settings,
                             const ProcessRequest& process_request) {
  ConnectionStream stream(connection, settings);
  while (connection.requests_served < settings.keep_alive_max_count) {
    const bool last = ++connection.requests_served == settings.keep_alive_max_count;
    ConnectionState state;
    current_connection = &state;
    bool connection_closed = false;
    HeaderBoundStream bounded(stream);
    const bool served = process_request(bounded, last, connection_closed);
    current_connection = nullptr;
    if (bounded.too_large()) {
      send_raw_reply(connection.fd(), "431 Request Header Fields Too Large",
                     HttpReply{431, "text/plain; charset=utf-8", "431 Request Header Fields Too Large", {}});
      linger_before_close(connection.fd());
      return false;
    }
    if (state.close_after_reply) {
      linger_before_close(connection.fd());
      return false;
    }
    if (!served || connection_closed || last) return false;
    // A request sent behind this one (pipelined) is answered next, in order; otherwise the
    // connection waits for its next request without a thread.
    if (!connection.head_ready()) return true;
  }
  return false;
}
