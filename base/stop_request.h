// A request to stop the program, made from a signal handler, the console's handler or any thread,
// and kept once made: every later look sees it. Waited on alone, or watched with sockets.
#pragma once

#include "base/wakeup.h"

class StopRequest {
 public:
  // Async-signal-safe on POSIX (Wakeup::raise).
  void request() const { wakeup_.raise(); }
  bool requested() const { return wakeup_.raised(); }
  // Blocks until a stop was asked for.
  void wait() const { wakeup_.wait(); }
  // Readable once a stop was asked for, from then on.
  sockets::Handle watched() const { return wakeup_.watched(); }

 private:
  Wakeup wakeup_;
};
