#include "desktop/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace stop_signal {
namespace {

int g_read_end = -1;
int g_write_end = -1;

// Async-signal-safe: one write to a non-blocking pipe. The byte is never read, so the pipe stays
// readable and every later look at it still sees the request; a full pipe already says so.
extern "C" void note_stop(int) {
  const int saved_errno = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(g_write_end, &byte, 1);
  errno = saved_errno;
}

}  // namespace

void install() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("无法准备停止信号：") + std::strerror(errno));
  }
  g_read_end = fds[0];
  g_write_end = fds[1];
  struct sigaction action {};
  action.sa_handler = note_stop;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls in other threads resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A library that blocked them in the main thread must not keep them from us.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  ::pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
}

int descriptor() { return g_read_end; }

void wait() {
  pollfd readable = {g_read_end, POLLIN, 0};
  while (::poll(&readable, 1, -1) <= 0 || (readable.revents & POLLIN) == 0) {
  }
}

}  // namespace stop_signal
