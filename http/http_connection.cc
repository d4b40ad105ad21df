#include "http/http_connection.h"

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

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

// Waits until the next request starts to arrive; false at the keep-alive time-out, when the
// client has closed or failed, or when the server stops.
bool wait_for_request(int socket_fd, time_t timeout_seconds, const std::atomic<int>& listening) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (listening.load() >= 0) {
    pollfd fd{socket_fd, POLLIN, 0};
    const int ready = ::poll(&fd, 1, 100);
    if (ready > 0) return (fd.revents & POLLIN) != 0;
    if (ready < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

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

bool serve_connection(int socket_fd, const std::atomic<int>& listening, const ConnectionSettings& settings,
                      const ProcessRequest& process_request) {
  bool result = false;
  std::string failure;
  if (!peer_owner::is_same_user(socket_fd, &failure)) {
    if (!failure.empty()) LOG.warning("无法确认连接来自本机当前用户，已拒绝：" + failure);
    send_raw_reply(socket_fd, "403 Forbidden", HttpReply::error(403, "请求来源无效"));
  } else {
    for (size_t left = settings.keep_alive_max_count;
         left > 0 && wait_for_request(socket_fd, settings.keep_alive_timeout_seconds, listening); --left) {
      ConnectionState state;
      current_connection = &state;
      bool connection_closed = false;
      bool header_section_too_large = false;
      result = httplib::detail::process_client_socket(
          socket_fd, settings.read_timeout_seconds, 0, settings.write_timeout_seconds, 0,
          [&](httplib::Stream& stream) {
            HeaderBoundStream bounded(stream);
            const bool served = process_request(bounded, left == 1, connection_closed);
            header_section_too_large = bounded.too_large();
            return served;
          });
      current_connection = nullptr;
      if (header_section_too_large) {
        send_raw_reply(socket_fd, "431 Request Header Fields Too Large",
                       HttpReply{431, "text/plain; charset=utf-8", "431 Request Header Fields Too Large", {}});
        linger_before_close(socket_fd);
        break;
      }
      if (state.close_after_reply) {
        linger_before_close(socket_fd);
        break;
      }
      if (!result || connection_closed) break;
    }
  }
  ::shutdown(socket_fd, SHUT_RDWR);
  ::close(socket_fd);
  return result;
}
