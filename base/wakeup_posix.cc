// The note on a pipe: both ends non-blocking and close-on-exec.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/wakeup.h"

namespace {

int fd(sockets::Handle handle) { return static_cast<int>(handle); }

}  // namespace

Wakeup::Wakeup() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error(std::strerror(errno));
  read_end_ = static_cast<sockets::Handle>(fds[0]);
  write_end_ = static_cast<sockets::Handle>(fds[1]);
}

Wakeup::~Wakeup() {
  ::close(fd(read_end_));
  ::close(fd(write_end_));
}

// Async-signal-safe: one write to a non-blocking pipe; a full pipe already holds the note.
void Wakeup::raise() const {
  const int saved_errno = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(fd(write_end_), &byte, 1);
  errno = saved_errno;
}

void Wakeup::clear() const {
  char drain[256];
  while (::read(fd(read_end_), drain, sizeof drain) > 0) {
  }
}

bool Wakeup::raised() const {
  pollfd readable = {fd(read_end_), POLLIN, 0};
  return ::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN) != 0;
}

void Wakeup::wait() const {
  pollfd readable = {fd(read_end_), POLLIN, 0};
  while (::poll(&readable, 1, -1) <= 0 || (readable.revents & POLLIN) == 0) {
  }
}
