// A note one thread (or a signal handler, or the console's handler) leaves for another that waits
// on sockets: its end is watched in the same wait as the sockets (sockets::wait_readable) and is
// readable from the moment the note is raised until it is cleared. POSIX: a pipe (wakeup_posix.cc);
// Windows: a connected pair of loopback sockets, since WSAPoll watches sockets only
// (wakeup_windows.cc).
#pragma once

#include "base/socket.h"

class Wakeup {
 public:
  // Throws std::runtime_error with the system's words when the pair of ends can't be made.
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Never waits and never fails visibly: a note already pending says as much as a second one. On
  // POSIX one write(2), so a signal handler may call it.
  void raise() const;
  // Takes every pending note; the end is no longer readable until the next raise().
  void clear() const;
  // Whether a note is pending, without waiting.
  bool raised() const;
  // Blocks until a note is pending.
  void wait() const;
  // The end to watch with sockets.
  sockets::Handle watched() const { return read_end_; }

 private:
  sockets::Handle read_end_ = sockets::NO_HANDLE;
  sockets::Handle write_end_ = sockets::NO_HANDLE;
};
