// The note on a connected pair of loopback sockets, made through a listening socket that lives
// only while the pair is made. Both ends are non-blocking and never inherited.
#include <winsock2.h>

#include <stdexcept>
#include <string>

#include "base/wakeup.h"

namespace {

SOCKET sock(sockets::Handle handle) { return static_cast<SOCKET>(handle); }

void set_nonblocking(sockets::Handle handle) {
  u_long mode = 1;
  ::ioctlsocket(sock(handle), FIONBIO, &mode);
}

}  // namespace

Wakeup::Wakeup() {
  int port = 0;
  std::string failure;
  const sockets::Socket listening = sockets::listen_on("127.0.0.1", 0, port, failure);
  if (!listening) throw std::runtime_error(failure);
  sockets::Socket writing = sockets::connect_loopback(port);
  if (!writing) throw std::runtime_error("loopback connection refused");
  // Anyone on this computer could connect to the port in the meantime: only our own connection,
  // known by its two ports, becomes the reading end.
  for (;;) {
    if (sockets::wait_ready(listening, sockets::READABLE, std::chrono::seconds(10)) == 0) {
      throw std::runtime_error("loopback connection not accepted");
    }
    sockets::Accepted accepted = sockets::accept_waiting(listening);
    if (!accepted.socket) {
      if (accepted.again) continue;
      throw std::runtime_error("loopback connection not accepted");
    }
    if (sockets::peer_port(accepted.socket) == sockets::local_port(writing)) {
      read_end_ = accepted.socket.release();
      break;
    }
  }
  sockets::send_without_delay(writing);
  write_end_ = writing.release();
  set_nonblocking(read_end_);
  set_nonblocking(write_end_);
}

Wakeup::~Wakeup() {
  ::closesocket(sock(read_end_));
  ::closesocket(sock(write_end_));
}

void Wakeup::raise() const {
  const char byte = 1;
  ::send(sock(write_end_), &byte, 1, 0);
}

void Wakeup::clear() const {
  char drain[256];
  while (::recv(sock(read_end_), drain, sizeof drain, 0) > 0) {
  }
}

bool Wakeup::raised() const {
  WSAPOLLFD readable{sock(read_end_), POLLRDNORM, 0};
  return ::WSAPoll(&readable, 1, 0) > 0 && readable.revents != 0;
}

void Wakeup::wait() const {
  WSAPOLLFD readable{sock(read_end_), POLLRDNORM, 0};
  while (::WSAPoll(&readable, 1, -1) <= 0 || readable.revents == 0) {
  }
}
