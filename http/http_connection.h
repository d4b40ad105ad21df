// One accepted connection, from the moment it is accepted until it is closed: whose it is, the
// keep-alive loop, and the bounds a client can't talk its way past. Only the server files know
// the HTTP library; this is the part that sits between the socket and the library's request
// parser.
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

namespace httplib {
class ContentReader;
class Stream;
struct Request;
}  // namespace httplib

// The request line and header fields together, and the number of their lines. A request that
// exceeds either is answered 431 and its connection closed; the library alone would keep every
// header line it is sent.
inline constexpr size_t MAX_HEADER_SECTION_BYTES = 64 * 1024;
inline constexpr size_t MAX_HEADER_SECTION_LINES = 101;  // the request line and 100 fields

// The largest request body, declared by Content-Length or sent in chunks; a longer one is
// answered 413 and its connection closed.
inline constexpr size_t MAX_BODY_BYTES = 16 * 1024 * 1024;

struct ConnectionSettings {
  size_t keep_alive_max_count = 5;
  time_t keep_alive_timeout_seconds = 5;
  time_t read_timeout_seconds = 5;
  time_t write_timeout_seconds = 5;
};

// Reads and answers one request from `stream`; the library's own request processing.
using ProcessRequest = std::function<bool(httplib::Stream& stream, bool close_connection, bool& connection_closed)>;

// Serves the connection `socket_fd` and closes it. A connection whose other end belongs to another
// user of this machine is answered 403 {"error": "请求来源无效"} and closed before anything of it is
// read. `listening` turns negative when the server stops. Returns what the last request returned.
bool serve_connection(int socket_fd, const std::atomic<int>& listening, const ConnectionSettings& settings,
                      const ProcessRequest& process_request);

// Called while a request is handled, on its connection's thread: the reply about to be sent is
// the connection's last, because part of the request (its body) was left unread.
void close_connection_after_reply();

// Reads the body of `request` through the library's reader (Content-Length or chunks), keeping at
// most MAX_BODY_BYTES. When it is not read whole (too long, broken or cut off), the rest stays
// unread and the connection is closed after the reply.
struct BodyRead {
  std::string body;
  bool complete = false;
  bool too_long = false;  // answer 413; otherwise the library has chosen the status of a failure
};
BodyRead read_bounded_body(const httplib::Request& request, const httplib::ContentReader& read);
