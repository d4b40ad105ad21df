// The sockets on POSIX systems: descriptors, poll, and errno's words.
#include "base/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace sockets {
namespace {

// An empty Socket's NO_HANDLE has all bits set and narrows to -1, so a call on it fails, or poll
// ignores it, and no other descriptor is touched.
int fd_of(const Socket& socket) { return static_cast<int>(socket.handle()); }

// Makes no system call, so errno still tells why the descriptor could not be had when a caller
// finds the Socket empty.
Handle handle_of(int fd) { return fd < 0 ? NO_HANDLE : static_cast<Handle>(fd); }

// Zero seconds means no limit to the system, not an immediate time-out.
void set_timeout(int fd, int option, std::chrono::seconds seconds) {
  timeval tv{};
  tv.tv_sec = static_cast<long>(seconds.count());
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// The family decides how the storage is read. The port lies in network byte order: 8080 is the
// bytes 1F 90, which ntohs turns back into 8080 on any machine.
int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

// Never below 0, because poll takes a negative time as no limit. Fractions are cut off: 1.9 ms
// left gives 1.
int milliseconds_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

// Takes over `handle` after closing the one held, so it must not be given the handle it already
// holds. Without an argument the object ends empty, and its destructor then closes nothing.
void Socket::reset(Handle handle) {
  if (handle_ != NO_HANDLE) ::close(static_cast<int>(handle_));
  handle_ = handle;
}

// Close-on-exec from the moment it exists. Address reuse lets a quick restart bind again; port
// reuse is not set, so no second process can share our port.
Socket listen_on(const std::string& host, int port, int& bound_port, std::string& failure) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // getaddrinfo has error codes of its own that strerror doesn't know, so a host that can't be
  // resolved is reported as an address not available.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    failure = std::strerror(EADDRNOTAVAIL);
    return Socket();
  }
  int error = EADDRNOTAVAIL;
  Socket listening;
  // A host may resolve to several addresses, IPv4 and IPv6: the first that can be bound and
  // listened on wins, and otherwise the last failure is the one reported.
  for (const addrinfo* at = found; at != nullptr && !listening; at = at->ai_next) {
    Socket sock(handle_of(::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol)));
    if (!sock) {
      error = errno;
      continue;
    }
    int yes = 1;
    ::setsockopt(fd_of(sock), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // A short backlog makes simultaneous connects stall on SYN retries.
    if (::bind(fd_of(sock), at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd_of(sock), 128) != 0) {
      // Kept before `continue` destroys `sock`: closing the descriptor may change errno.
      error = errno;
      continue;
    }
    listening = std::move(sock);
  }
  ::freeaddrinfo(found);
  if (!listening) {
    failure = std::strerror(error);
    return listening;
  }
  // Accepting never waits: the server's loop waits for the listening socket with the others.
  ::fcntl(fd_of(listening), F_SETFL, ::fcntl(fd_of(listening), F_GETFL) | O_NONBLOCK);
  // Asked of the system, since with port 0 only it knows which one it assigned.
  bound_port = local_port(listening);
  return listening;
}

Accepted accept_waiting(const Socket& listening) {
  for (;;) {
    // Accepted close-on-exec: a program started meanwhile (git, a hook) must not hold it open.
    const int sock = ::accept4(fd_of(listening), nullptr, nullptr, SOCK_CLOEXEC);
    // The new socket blocks although the listening one doesn't: accept4 makes it non-blocking only
    // when asked to.
    if (sock >= 0) return Accepted{.socket = Socket(handle_of(sock)), .again = true};
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Accepted{.socket = Socket(), .again = true};
    // A signal, or a connection that died while queued, says nothing about the next one, so it is
    // tried at once.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    // The connection stays queued and the listening socket readable, so a caller that waits and
    // tries again would spin without this short pause.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return Accepted{.socket = Socket(), .again = true};
    }
    // For example EINVAL, which Linux gives once the listening socket has been shut down.
    return Accepted{.socket = Socket(), .again = false};
  }
}

Socket connect_loopback(int port, bool nonblocking) {
  Socket sock(handle_of(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0)));
  if (!sock) return sock;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EINPROGRESS is the normal answer of a non-blocking socket, so a returned socket may still be
  // connecting, and may yet fail.
  if (::connect(fd_of(sock), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    return Socket();
  }
  return sock;
}

void set_time_outs(const Socket& socket, std::chrono::seconds receive, std::chrono::seconds send) {
  set_timeout(fd_of(socket), SO_RCVTIMEO, receive);
  set_timeout(fd_of(socket), SO_SNDTIMEO, send);
}

void send_without_delay(const Socket& socket) {
  int yes = 1;
  ::setsockopt(fd_of(socket), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

long receive(const Socket& socket, char* out, size_t size, bool wait) {
  for (;;) {
    // MSG_DONTWAIT holds for this one call; the socket itself stays blocking for the others.
    const ssize_t n = ::recv(fd_of(socket), out, size, wait ? 0 : MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // With `wait` true the same errno values mean that the time set by set_time_outs ran out,
    // which falls through to -1.
    if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return WOULD_WAIT;
    return -1;
  }
}

long send(const Socket& socket, const char* data, size_t size) {
  // Without MSG_NOSIGNAL, sending on a connection the other end has closed would raise SIGPIPE,
  // which ends the process by default. The count may be less than `size`: after 600 of 1000 bytes
  // the caller goes on from data + 600.
  const ssize_t n = ::send(fd_of(socket), data, size, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<long>(n);
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return WOULD_WAIT;
  return -1;
}

unsigned wait_ready(const Socket& socket, unsigned wanted, std::chrono::milliseconds timeout) {
  pollfd fd{fd_of(socket), static_cast<short>(((wanted & READABLE) ? POLLIN : 0) | ((wanted & WRITABLE) ? POLLOUT : 0)), 0};
  // Fixed once, so that a signal doesn't start the wait anew: interrupted after 20 of 60 seconds,
  // it goes on for the other 40.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const int ready = ::poll(&fd, 1, milliseconds_left(deadline));
    if (ready > 0) {
      unsigned found = 0;
      // poll reports POLLHUP and POLLERR unasked. They count for both directions, and the mask
      // below keeps what was asked: a hang-up gives 2, not 3, to a caller who wanted only
      // WRITABLE.
      if (fd.revents & (POLLIN | POLLHUP | POLLERR)) found |= READABLE;
      if (fd.revents & (POLLOUT | POLLHUP | POLLERR)) found |= WRITABLE;
      return found & wanted;
    }
    if (ready == 0 || errno != EINTR) return 0;
  }
}

bool wait_readable(std::vector<Watched>& watched, std::chrono::milliseconds timeout) {
  std::vector<pollfd> polled;
  polled.reserve(watched.size());
  for (const Watched& one : watched) polled.push_back(pollfd{static_cast<int>(one.handle), POLLIN, 0});
  const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(timeout.count()));
  // polled[i] stands for watched[i], so both keep the same order. Any event counts, errors too, so
  // that the next receive meets the failure. Old marks are overwritten, and the list can be used
  // again.
  for (size_t i = 0; i < watched.size(); ++i) watched[i].ready = ready > 0 && polled[i].revents != 0;
  // A signal ends the wait early with nothing ready, which is no failure. Nothing between poll and
  // here may change errno.
  return ready >= 0 || errno == EINTR;
}

void shut_down_sending(const Socket& socket) { ::shutdown(fd_of(socket), SHUT_WR); }

// The descriptor stays open until its Socket closes it, so its number can't pass to another file
// while a thread is still using it.
void shut_down(const Socket& socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }

int local_port(const Socket& socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return port_of(address);
}

// Also 0 for a socket without a connection, such as a listening one.
int peer_port(const Socket& socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return port_of(address);
}

}  // namespace sockets
