#include "tests/support/raw_http_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "http/session_secret.h"

namespace testing_support {

namespace {

int connect_loopback(int port, int flags) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string session_cookie_line(const std::string& secret) {
  return std::string("Cookie: ") + SESSION_COOKIE + "=" + secret + "\r\n";
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

RawHttpConnection::RawHttpConnection(int port) : fd_(connect_loopback(port, 0)) {}

RawHttpConnection::~RawHttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawHttpConnection::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

const std::string& RawHttpConnection::read_until(const std::string& needle) {
  while (received_.find(needle) == std::string::npos) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received_.append(buffer, static_cast<size_t>(n));
  }
  return received_;
}

StreamedExchange stream_request(int port, const std::string& head, const std::string& filler, size_t limit,
                                const std::string& tail) {
  const int fd = connect_loopback(port, SOCK_NONBLOCK);
  StreamedExchange result;
  if (fd < 0) return result;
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
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      result.reply.append(buffer, static_cast<size_t>(n));
      sending = false;  // the server has answered: it reads no more of this request
      continue;
    }
    if (p.revents & POLLOUT) {
      const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN) {
        sending = false;
        continue;
      }
      if (n > 0) {
        pending.erase(0, static_cast<size_t>(n));
        result.sent += static_cast<size_t>(n);
      }
    }
  }
  ::close(fd);
  return result;
}

}  // namespace testing_support
