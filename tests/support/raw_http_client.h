// A client that writes HTTP by hand on a real loopback socket, for what a library client never
// sends: pipelined requests, heads without end, bodies that stop early, a reply read as it
// arrives.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/socket.h"

namespace testing_support {

// "Cookie: tessary_session=<secret>\r\n", the line that lets a request written by hand through.
std::string session_cookie_line(const std::string& secret);

// "HTTP/1.1 200 OK" of "HTTP/1.1 200 OK\r\n...".
std::string status_line(const std::string& reply);

// A reply read whole: its status, its fields (names in lower case, in the order sent) and its
// body, taken out of its chunks when it came in chunks.
struct HttpReply {
  int status = 0;
  std::multimap<std::string, std::string> headers;
  std::string body;
  // The first field of that name ("" when there is none).
  std::string header(const std::string& lower_case_name) const;
};

// The reply at the start of `bytes`, once it is whole: by its Content-Length, its last chunk, or
// (with neither) the server's close. Interim 1xx replies before it are passed over. nullopt while
// more bytes are needed, and when the server closed (`closed`) before a whole reply came.
std::optional<HttpReply> whole_reply(std::string_view bytes, bool closed);

// One connection to 127.0.0.1:port.
class RawHttpConnection {
 public:
  explicit RawHttpConnection(int port);
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  bool connected() const { return static_cast<bool>(socket_); }
  const sockets::Socket& socket() const { return socket_; }
  // Sends all of `bytes`; false when the server is gone.
  bool send(const std::string& bytes);
  // Reads until `needle` has arrived or the server has closed (a minute at most: a net against a
  // hung test, not a measure); everything received so far.
  const std::string& read_until(const std::string& needle);
  // Reads until the server closes.
  const std::string& read_to_end() { return read_until(std::string(1, '\0') + "never sent"); }
  // Reads until a whole reply has arrived (whole_reply), waiting at most `quiet` for each next
  // byte; nullopt when the server closed or fell silent first.
  std::optional<HttpReply> read_reply(std::chrono::seconds quiet);
  const std::string& received() const { return received_; }

 private:
  sockets::Socket socket_;
  std::string received_;
};

// Sends `head`, then `filler` again and again (up to `limit` bytes in all), then `tail`, while
// watching for the server's answer: as soon as the server answers it stops sending and reads the
// reply to the end. What a server that reads everything would never answer early.
struct StreamedExchange {
  std::string reply;
  size_t sent = 0;
};
StreamedExchange stream_request(int port, const std::string& head, const std::string& filler, size_t limit,
                                const std::string& tail = "");

}  // namespace testing_support
