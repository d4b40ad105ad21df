#include "tests/support/raw_http_client.h"

#include "http/session_secret.h"

namespace testing_support {

std::string session_cookie_line(const std::string& secret) {
  return std::string("Cookie: ") + SESSION_COOKIE + "=" + secret + "\r\n";
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

RawHttpConnection::RawHttpConnection(int port) : socket_(sockets::connect_loopback(port)) {}

bool RawHttpConnection::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const long n = sockets::send(socket_, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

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
      if (result.sent < limit && !filler.empty()) {
        pending = filler;
      } else if (!tail_queued) {
        pending = tail;
        tail_queued = true;
      }
      if (pending.empty()) sending = false;
    }
    const unsigned ready =
        sockets::wait_ready(socket, sockets::READABLE | (sending ? sockets::WRITABLE : 0), std::chrono::seconds(60));
    if (ready == 0) break;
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
