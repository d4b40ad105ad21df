// The TCP sockets of the loopback server and of the clients its tests run: listening on an address
// of this computer, accepting, sending and receiving with bounded waits, one wait over many
// sockets, shutting down. One file per system (socket_posix.cc, socket_windows.cc); the system's
// own socket type stays inside them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sockets {

// The system's handle of a socket (a descriptor, or a Windows SOCKET), also of a Wakeup's end.
using Handle = std::uintptr_t;
inline constexpr Handle NO_HANDLE = ~Handle{0};

// An open socket, closed when the object goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(Handle handle) : handle_(handle) {}
  ~Socket() { reset(); }
  Socket(Socket&& other) noexcept : handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  Handle handle() const { return handle_; }
  explicit operator bool() const { return handle_ != NO_HANDLE; }
  Handle release() {
    const Handle handle = handle_;
    handle_ = NO_HANDLE;
    return handle;
  }
  void reset(Handle handle = NO_HANDLE);

 private:
  Handle handle_ = NO_HANDLE;
};

// What a receive or send that must not wait returns when it would have to.
inline constexpr long WOULD_WAIT = -2;

// A listening socket on host:port (0: a port the system assigns), never inherited by a program we
// start, and that no other socket can share the port with; `bound_port` receives its port. An
// empty Socket when it can't be made, with the system's words for why in `failure`.
Socket listen_on(const std::string& host, int port, int& bound_port, std::string& failure);

// One connection the listening socket holds, without waiting: `socket` set when one was taken;
// otherwise `again` says whether a later try can succeed (nothing waiting, or the system short of
// resources for a moment) or the listening socket is finished (shut down, or failed).
struct Accepted {
  Socket socket;
  bool again = false;
};
Accepted accept_waiting(const Socket& listening);

// A connection to 127.0.0.1:port, never inherited; `nonblocking`: connecting goes on after the
// return (a send or a wait sees when it has). An empty Socket when it could not be made.
Socket connect_loopback(int port, bool nonblocking = false);

// The waits a blocking receive and send may take before they fail.
void set_time_outs(const Socket& socket, std::chrono::seconds receive, std::chrono::seconds send);
// Small writes leave at once instead of waiting for the acknowledgement of the one before.
void send_without_delay(const Socket& socket);

// Up to `size` bytes: their count, 0 once the other end has closed, -1 on a failure or a time-out.
// With `wait` false, WOULD_WAIT when nothing has arrived.
long receive(const Socket& socket, char* out, size_t size, bool wait = true);
// Up to `size` bytes sent: their count, WOULD_WAIT when none could go without waiting, -1 when the
// connection has failed or is closed. Never raises a signal.
long send(const Socket& socket, const char* data, size_t size);

// What a wait on one socket is for, and what it found: a receive, or a send, that would not wait
// (also at the end of the connection or on its failure, where it fails at once).
inline constexpr unsigned READABLE = 1;
inline constexpr unsigned WRITABLE = 2;
// Waits up to `timeout` until the socket is one of `wanted`; what it is, 0 when the time ran out or
// the wait failed.
unsigned wait_ready(const Socket& socket, unsigned wanted, std::chrono::milliseconds timeout);

// One handle of a multiple wait, and whether a receive on it would not wait once the wait returns.
struct Watched {
  Handle handle = NO_HANDLE;
  bool ready = false;
};
// Waits up to `timeout` until any of `watched` is ready to be read (sockets and Wakeup ends alike).
// False when the wait itself failed.
bool wait_readable(std::vector<Watched>& watched, std::chrono::milliseconds timeout);

// Ends sending (the other end reads its end), or both directions: a thread blocked on the socket
// returns.
void shut_down_sending(const Socket& socket);
void shut_down(const Socket& socket);

// The port of this end and of the other end; 0 when unknown.
int local_port(const Socket& socket);
int peer_port(const Socket& socket);

}  // namespace sockets
