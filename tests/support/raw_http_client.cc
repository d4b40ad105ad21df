/*
 * Talks HTTP over plain sockets, so a test controls the bytes it sends and sees the bytes that
 * come back. Replies are parsed from the start of the collected bytes each time more arrive, and
 * the parser returns nothing until a reply is complete. A separate function streams a large
 * request while watching for an early answer.
 */
#include "tests/support/raw_http_client.h"

#include <cstdlib>

#include "base/text.h"
#include "http/session_secret.h"

namespace testing_support {
namespace {

// The head of one reply: its status and fields, and where its body starts. nullopt until the
// blank line has arrived.
struct ReplyHead {
  int status = 0;
  std::multimap<std::string, std::string> headers;
  size_t body_start = 0;
};

std::optional<ReplyHead> reply_head(std::string_view bytes) {
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  ReplyHead head;
  head.body_start = end + 4;
  // Keeps the line break of the last field, so that each line below ends in one and the search for
  // it can't fail.
  std::string_view lines = bytes.substr(0, end + 2);
  const size_t status_end = lines.find("\r\n");
  const std::string_view status = lines.substr(0, status_end);
  const size_t space = status.find(' ');
  if (status.substr(0, 5) != "HTTP/" || space == std::string_view::npos) return head;  // status 0: not HTTP
  // In "HTTP/1.1 200 OK" the space is at 8, and the three characters from 9 on are 200.
  head.status = std::atoi(std::string(status.substr(space + 1, 3)).c_str());
  lines.remove_prefix(status_end + 2);
  while (!lines.empty()) {
    const size_t line_end = lines.find("\r\n");
    const std::string_view line = lines.substr(0, line_end);
    lines.remove_prefix(line_end + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Lower-case names make lookups independent of the server's spelling, and the multimap keeps
    // repeated fields.
    head.headers.emplace(text::ascii_lower(std::string(line.substr(0, colon))), std::string(value));
  }
  return head;
}

std::string first(const std::multimap<std::string, std::string>& headers, const std::string& name) {
  const auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

// The body of a chunked reply from `bytes`, once its last chunk and trailer have arrived.
std::optional<std::string> unchunked(std::string_view bytes) {
  // For "5\r\nhello\r\n0\r\n\r\n" the first round reads size 5, needs 7 bytes with the line break,
  // and appends hello. The second reads size 0, finds the blank line and returns.
  std::string body;
  for (;;) {
    const size_t line_end = bytes.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    // Drops a chunk extension: "1a;x=y" leaves "1a", which is 26.
    const std::string size_text(bytes.substr(0, bytes.substr(0, line_end).find(';')));
    char* parsed_end = nullptr;
    const unsigned long long size = std::strtoull(size_text.c_str(), &parsed_end, 16);
    // A size that isn't a hexadecimal number gives the same result as a body still on its way.
    if (size_text.empty() || parsed_end == size_text.c_str()) return std::nullopt;
    bytes.remove_prefix(line_end + 2);
    if (size == 0) {
      // Trailer fields, if any, up to the blank line.
      if (bytes.substr(0, 2) == "\r\n") return body;
      if (bytes.find("\r\n\r\n") == std::string_view::npos) return std::nullopt;
      return body;
    }
    if (bytes.size() < size + 2) return std::nullopt;
    body.append(bytes.substr(0, size));
    bytes.remove_prefix(size + 2);
  }
}

}  // namespace

std::string HttpReply::header(const std::string& lower_case_name) const { return first(headers, lower_case_name); }

// Tells where the body ends in HTTP's own order: chunks first, then the announced length, then the
// end of the connection. `closed` says that no more bytes can come, which matters only for the
// last of these.
std::optional<HttpReply> whole_reply(std::string_view bytes, bool closed) {
  for (;;) {
    const std::optional<ReplyHead> head = reply_head(bytes);
    if (!head) return std::nullopt;
    const std::string_view rest = bytes.substr(head->body_start);
    // An interim reply such as 100 Continue has no body; the real reply starts right after its
    // blank line.
    if (head->status >= 100 && head->status < 200) {
      bytes = rest;
      continue;
    }
    HttpReply reply;
    reply.status = head->status;
    reply.headers = head->headers;
    if (text::ascii_lower(first(head->headers, "transfer-encoding")).find("chunked") != std::string::npos) {
      std::optional<std::string> body = unchunked(rest);
      if (!body) return std::nullopt;
      reply.body = std::move(*body);
      return reply;
    }
    const std::string length = first(head->headers, "content-length");
    if (!length.empty()) {
      const auto size = static_cast<size_t>(std::strtoull(length.c_str(), nullptr, 10));
      // With a length of 5, "hel" is incomplete even on a closed connection, while bytes beyond
      // the fifth are left out of the body.
      if (rest.size() < size) return std::nullopt;
      reply.body = std::string(rest.substr(0, size));
      return reply;
    }
    // These two never have a body, so there is no need to wait for the close.
    if (head->status == 204 || head->status == 304) return reply;
    // Bytes that aren't HTTP also end up here, as they have status 0 and no fields: they become a
    // reply only once the connection has closed.
    if (!closed) return std::nullopt;
    reply.body = std::string(rest);
    return reply;
  }
}

// Ends in a line break, so it can be put straight among the other lines of a request head.
std::string session_cookie_line(const std::string& secret) {
  return std::string("Cookie: ") + SESSION_COOKIE + "=" + secret + "\r\n";
}

// Without a line break, find gives npos and the whole text comes back.
std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

RawHttpConnection::RawHttpConnection(int port) : socket_(sockets::connect_loopback(port)) {}

// One call may take only part of the bytes, so it goes on from where the last one stopped. False
// can mean that some of them were sent.
bool RawHttpConnection::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const long n = sockets::send(socket_, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Returns everything received so far, even when the needle never came because of a timeout or a
// close, so the caller has to look for it. The bytes stay in received_, where read_reply sees them
// too.
const std::string& RawHttpConnection::read_until(const std::string& needle) {
  while (received_.find(needle) == std::string::npos) {
    if (sockets::wait_ready(socket_, sockets::READABLE, std::chrono::seconds(60)) == 0) break;
    char buffer[65536];
    const long n = sockets::receive(socket_, buffer, sizeof buffer);
    if (n <= 0) break;
    received_.append(buffer, static_cast<size_t>(n));
  }
  return received_;
}

// `quiet` limits each wait, not the whole call: with 5 seconds, a server that sends a byte every 4
// seconds is never given up on.
std::optional<HttpReply> RawHttpConnection::read_reply(std::chrono::seconds quiet) {
  for (;;) {
    if (auto reply = whole_reply(received_, false)) return reply;
    if (sockets::wait_ready(socket_, sockets::READABLE, quiet) == 0) return std::nullopt;
    char buffer[65536];
    const long n = sockets::receive(socket_, buffer, sizeof buffer);
    // The close may be what completes a reply that announced no length, so the bytes are parsed
    // once more with that knowledge.
    if (n <= 0) return whole_reply(received_, true);
    received_.append(buffer, static_cast<size_t>(n));
  }
}

StreamedExchange stream_request(int port, const std::string& head, const std::string& filler, size_t limit,
                                const std::string& tail) {
  const sockets::Socket socket = sockets::connect_loopback(port, true);
  StreamedExchange result;
  if (!socket) return result;
  std::string pending = head;
  bool tail_queued = false;
  bool sending = true;
  while (true) {
    if (sending && pending.empty()) {
      // The limit is checked only between fillers, and the head counts towards it. With a limit of
      // 10, a 7-byte head and a 4-byte filler, 7 is below 10, so one more filler goes out and the
      // tail follows at 11.
      if (result.sent < limit && !filler.empty()) {
        pending = filler;
      } else if (!tail_queued) {
        pending = tail;
        tail_queued = true;
      }
      // Nothing was queued: the tail has gone out, or it was empty. From here on the loop only
      // reads. An idle socket is nearly always writable, so asking for WRITABLE any longer would
      // make the loop spin.
      if (pending.empty()) sending = false;
    }
    const unsigned ready =
        sockets::wait_ready(socket, sockets::READABLE | (sending ? sockets::WRITABLE : 0), std::chrono::seconds(60));
    if (ready == 0) break;
    // Reading comes before writing, so an early refusal stops the upload at once.
    if (ready & sockets::READABLE) {
      char buffer[65536];
      const long n = sockets::receive(socket, buffer, sizeof buffer);
      if (n <= 0) break;
      result.reply.append(buffer, static_cast<size_t>(n));
      sending = false;  // the server has answered: it reads no more of this request
      continue;
    }
    if (ready & sockets::WRITABLE) {
      const long n = sockets::send(socket, pending.data(), pending.size());
      // A full send buffer is no failure, so the same bytes are tried again. After a real error
      // the loop still reads, since a reply may already be waiting.
      if (n < 0 && n != sockets::WOULD_WAIT) {
        sending = false;
        continue;
      }
      if (n > 0) {
        pending.erase(0, static_cast<size_t>(n));
        result.sent += static_cast<size_t>(n);
      }
    }
  }
  return result;
}

}  // namespace testing_support
