/*
 * Serves one accepted socket until it is closed. The peer's user is checked before any request is
 * handled, and a refused peer gets a raw 403. Otherwise requests are handled one after another
 * until the count, the time-out, a failure, a server stop or a handler's wish ends the connection.
 * A handler states that wish through a thread-local pointer, set only while a request is
 * processed.
 */
#include "app/http_connection.h"

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "app/http_types.h"
#include "base/log.h"
#include "base/peer_owner.h"

namespace {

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
    // MSG_NOSIGNAL makes a closed peer show up as an error instead of a SIGPIPE, which by default
    // ends the process.
    const ssize_t n = ::send(socket_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Waits until the next request starts to arrive; false at the keep-alive time-out, when the
// client has closed or failed, or when the server stops.
bool wait_for_request(int socket_fd, time_t timeout_seconds, const std::atomic<int>& listening) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (listening.load() >= 0) {
    pollfd fd{socket_fd, POLLIN, 0};
    // Waiting in steps of 100 ms lets a stop (`listening` below zero) be noticed soon even under a
    // long time-out.
    const int ready = ::poll(&fd, 1, 100);
    if (ready > 0) return (fd.revents & POLLIN) != 0;
    if (ready < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

}  // namespace

// Must be called on the thread that handles the request; with no request in progress there it does
// nothing.
void close_connection_after_reply() {
  if (current_connection) current_connection->close_after_reply = true;
}

// Takes over `socket_fd` and closes it whether the peer was served or refused. Returns the last
// request's result, or false when none was handled.
bool serve_connection(int socket_fd, const std::atomic<int>& listening, const ConnectionSettings& settings,
                      const ProcessRequest& process_request) {
  bool result = false;
  std::string failure;
  if (!peer_owner::is_same_user(socket_fd, &failure)) {
    if (!failure.empty()) logging::warning("app", "无法确认连接来自本机当前用户，已拒绝：" + failure);
    send_raw_reply(socket_fd, "403 Forbidden", HttpReply::error(403, "请求来源无效"));
  } else {
    // With a maximum of 3, `left` runs 3, 2, 1, and the third request is told that it is the last.
    for (size_t left = settings.keep_alive_max_count;
         left > 0 && wait_for_request(socket_fd, settings.keep_alive_timeout_seconds, listening); --left) {
      ConnectionState state;
      current_connection = &state;
      bool connection_closed = false;
      result = httplib::detail::process_client_socket(
          socket_fd, settings.read_timeout_seconds, 0, settings.write_timeout_seconds, 0,
          [&](httplib::Stream& stream) { return process_request(stream, left == 1, connection_closed); });
      current_connection = nullptr;
      if (!result || connection_closed || state.close_after_reply) break;
    }
  }
  ::shutdown(socket_fd, SHUT_RDWR);
  ::close(socket_fd);
  return result;
}
