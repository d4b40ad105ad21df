// The sockets on Windows: Winsock 2, started once for the process, WSAPoll, and the system's
// words for a failure in UTF-8.
#include "base/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace sockets {
namespace {

// Threads that arrive during the first call wait until it is done, so none goes on before Winsock
// is up.
void start_winsock() {
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data{};
    // Never cleaned up: sockets may be closed by destructors of static objects.
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// NO_HANDLE and INVALID_SOCKET are both all bits set, so an empty Socket gives INVALID_SOCKET,
// which the system's calls refuse.
SOCKET sock_of(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }

Handle handle_of(SOCKET sock) { return sock == INVALID_SOCKET ? NO_HANDLE : static_cast<Handle>(sock); }

// A socket no program we start inherits, from the moment it exists.
Socket new_socket(int family, int type, int protocol) {
  // Needed here too, since connect_loopback may be the first use of sockets in the process.
  start_winsock();
  return Socket(handle_of(::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
}

// The mode holds for every later call on the socket; Winsock has no flag for a single receive like
// MSG_DONTWAIT.
void set_nonblocking(const Socket& socket, bool nonblocking) {
  u_long mode = nonblocking ? 1 : 0;
  ::ioctlsocket(sock_of(socket), FIONBIO, &mode);
}

// The system allocates the text itself and stores its address in `text`, hence the cast of a
// pointer to the pointer. Its UTF-16 is then converted in two calls, the first only to learn the
// size in bytes: "é" is one unit there but two bytes in UTF-8.
std::string system_words(int error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words;
  if (length > 0) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    words.resize(static_cast<size_t>(std::max(size, 0)));
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), words.data(), size, nullptr, nullptr);
  }
  // The buffer came from the system's local heap, so it goes back through LocalFree, also when the
  // conversion gave nothing.
  if (text != nullptr) ::LocalFree(text);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied", ready to stand inside another sentence.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.')) {
    words.pop_back();
  }
  // A code the system has no text for still says something, such as "Winsock error 10048".
  return words.empty() ? "Winsock error " + std::to_string(error) : words;
}

// Any family other than IPv4 and IPv6 gives 0, the value for an unknown port.
int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

// Held at 0 once the deadline has passed: WSAPoll would wait without limit on a negative time.
int milliseconds_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Windows wants these options as a DWORD of milliseconds, not as a timeval: 30 seconds are passed
// as 30000. Zero means no limit.
void set_timeout(const Socket& socket, int option, std::chrono::seconds seconds) {
  const DWORD milliseconds = static_cast<DWORD>(std::chrono::milliseconds(seconds).count());
  ::setsockopt(sock_of(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
}

}  // namespace

// A socket is closed with closesocket, not as a file would be. The new handle is owned from here
// on, and must not be the one just closed.
void Socket::reset(Handle handle) {
  if (handle_ != NO_HANDLE) ::closesocket(static_cast<SOCKET>(handle_));
  handle_ = handle;
}

// SO_EXCLUSIVEADDRUSE: no other socket, whoever opens it, can bind our port while we hold it
// (without it Windows lets a socket with SO_REUSEADDR take over a bound port).
Socket listen_on(const std::string& host, int port, int& bound_port, std::string& failure) {
  // getaddrinfo already needs Winsock, before new_socket would have started it.
  start_winsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    // Every failure to resolve the host is told in these words, whatever the cause.
    failure = system_words(WSAEADDRNOTAVAIL);
    return Socket();
  }
  int error = WSAEADDRNOTAVAIL;
  Socket listening;
  // Tries each address the host resolved to until one listens. A socket that fails is closed by
  // its destructor at `continue`.
  for (const addrinfo* at = found; at != nullptr && !listening; at = at->ai_next) {
    Socket sock = new_socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    if (!sock) {
      error = ::WSAGetLastError();
      continue;
    }
    // Has to be set before bind, which is where Windows decides who may share the port.
    BOOL yes = TRUE;
    ::setsockopt(sock_of(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    if (::bind(sock_of(sock), at->ai_addr, static_cast<int>(at->ai_addrlen)) != 0 || ::listen(sock_of(sock), 128) != 0) {
      // Read before `sock` is destroyed, since closesocket may replace the last error.
      error = ::WSAGetLastError();
      continue;
    }
    listening = std::move(sock);
  }
  ::freeaddrinfo(found);
  if (!listening) {
    failure = system_words(error);
    return listening;
  }
  // Lets accept_waiting return when nothing is queued, even if a connection seen by a wait has
  // gone again before the accept.
  set_nonblocking(listening, true);
  bound_port = local_port(listening);
  return listening;
}

Accepted accept_waiting(const Socket& listening) {
  for (;;) {
    Socket sock(handle_of(::accept(sock_of(listening), nullptr, nullptr)));
    if (sock) {
      // An accepted socket takes the listening socket's mode: it is made blocking again, as the
      // serving threads expect, and kept from the programs we start.
      set_nonblocking(sock, false);
      ::SetHandleInformation(reinterpret_cast<HANDLE>(sock_of(sock)), HANDLE_FLAG_INHERIT, 0);
      return Accepted{.socket = std::move(sock), .again = true};
    }
    // Only the accept has run since, as making an empty Socket calls nothing, so the error is
    // still its own.
    const int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return Accepted{.socket = Socket(), .again = true};
    // WSAECONNRESET here is about a connection its client dropped while it was queued, not about
    // the listening socket, so the next one is tried.
    if (error == WSAEINTR || error == WSAECONNRESET) continue;
    // Short of sockets or buffers, the connection stays queued and keeps the listening socket
    // readable; the pause stops the caller's loop from spinning.
    if (error == WSAEMFILE || error == WSAENOBUFS) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return Accepted{.socket = Socket(), .again = true};
    }
    return Accepted{.socket = Socket(), .again = false};
  }
}

Socket connect_loopback(int port, bool nonblocking) {
  Socket sock = new_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (!sock) return sock;
  // Before connect, or connect itself would block until the connection is made or refused.
  if (nonblocking) set_nonblocking(sock, true);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Winsock answers WSAEWOULDBLOCK, not the EINPROGRESS of POSIX, when a non-blocking connect goes
  // on in the background.
  if (::connect(sock_of(sock), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      ::WSAGetLastError() != WSAEWOULDBLOCK) {
    return Socket();
  }
  return sock;
}

void set_time_outs(const Socket& socket, std::chrono::seconds receive, std::chrono::seconds send) {
  set_timeout(socket, SO_RCVTIMEO, receive);
  set_timeout(socket, SO_SNDTIMEO, send);
}

void send_without_delay(const Socket& socket) {
  BOOL yes = TRUE;
  ::setsockopt(sock_of(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

long receive(const Socket& socket, char* out, size_t size, bool wait) {
  // recv takes an int, which a large size_t would overflow: a request for 3 GiB asks for 1 GiB (1
  // << 30), and the returned count tells the caller how much came.
  const int piece = static_cast<int>(std::min<size_t>(size, 1 << 30));
  // A blocking socket can't be asked once without waiting: a look first, and only a socket with
  // something to read (or its end) is read.
  if (!wait && wait_ready(socket, READABLE, std::chrono::milliseconds(0)) == 0) return WOULD_WAIT;
  const int n = ::recv(sock_of(socket), out, piece, 0);
  if (n >= 0) return n;
  // Reached on a non-blocking socket, even with `wait` true. A time-out on a blocking one is
  // another error, WSAETIMEDOUT, and gives -1.
  if (::WSAGetLastError() == WSAEWOULDBLOCK) return WOULD_WAIT;
  return -1;
}

long send(const Socket& socket, const char* data, size_t size) {
  // Capped like a receive, so even a complete send may return less than `size`, and the caller has
  // to send the rest.
  const int piece = static_cast<int>(std::min<size_t>(size, 1 << 30));
  // No flag against signals is needed: Windows has no SIGPIPE, and a broken connection shows only
  // as an error.
  const int n = ::send(sock_of(socket), data, piece, 0);
  if (n >= 0) return n;
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK || error == WSAEINTR) return WOULD_WAIT;
  return -1;
}

unsigned wait_ready(const Socket& socket, unsigned wanted, std::chrono::milliseconds timeout) {
  WSAPOLLFD fd{sock_of(socket),
               static_cast<SHORT>(((wanted & READABLE) ? POLLRDNORM : 0) | ((wanted & WRITABLE) ? POLLWRNORM : 0)), 0};
  // An interrupted wait resumes with what is left of the time, not with all of it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const int ready = ::WSAPoll(&fd, 1, milliseconds_left(deadline));
    if (ready > 0) {
      unsigned found = 0;
      // A hang-up or an error counts as readable and as writable, because the call that follows
      // returns at once with the end or the failure. Only the wanted bits are returned.
      if (fd.revents & (POLLRDNORM | POLLHUP | POLLERR)) found |= READABLE;
      if (fd.revents & (POLLWRNORM | POLLHUP | POLLERR)) found |= WRITABLE;
      return found & wanted;
    }
    if (ready == 0 || ::WSAGetLastError() != WSAEINTR) return 0;
  }
}

bool wait_readable(std::vector<Watched>& watched, std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> polled;
  polled.reserve(watched.size());
  // WSAPoll takes nothing but sockets, so every handle in the list has to be one, a Wakeup's end
  // included.
  for (const Watched& one : watched) polled.push_back(WSAPOLLFD{static_cast<SOCKET>(one.handle), POLLRDNORM, 0});
  const int ready = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), static_cast<INT>(timeout.count()));
  // The results come back in the order of `watched`. If the wait failed or timed out, every mark
  // is cleared, so none is left over from an earlier wait.
  for (size_t i = 0; i < watched.size(); ++i) watched[i].ready = ready > 0 && polled[i].revents != 0;
  return ready >= 0 || ::WSAGetLastError() == WSAEINTR;
}

void shut_down_sending(const Socket& socket) { ::shutdown(sock_of(socket), SD_SEND); }

// Ends the traffic but keeps the handle; closing it remains the work of the Socket that owns it.
void shut_down(const Socket& socket) { ::shutdown(sock_of(socket), SD_BOTH); }

int local_port(const Socket& socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  // `length` goes in as the room available and comes back as the size used; sockaddr_storage has
  // room for either family.
  if (::getsockname(sock_of(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return port_of(address);
}

int peer_port(const Socket& socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  // Fails, and so gives 0, while the socket has no other end, as with a listening one.
  if (::getpeername(sock_of(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return port_of(address);
}

}  // namespace sockets
