// The system's ways of asking the program to stop, whenever they arrive after start-up began:
// before the server runs, while the window opens, from any thread. POSIX: SIGINT and SIGTERM
// (stop_signal_posix.cc); Windows: Ctrl+C, Ctrl+Break and closing the console
// (stop_signal_windows.cc). The handler only notes the request (all a signal handler may safely
// do); the main thread, or the window's event loop, sees it there and stops the program in order.
#pragma once

#include "base/stop_request.h"

namespace stop_signal {

// Installs the handlers for the whole process; call first thing in main, before any thread of
// ours exists. Throws std::runtime_error when the request can't be made.
void install();

// The request the handlers make; it stays made from then on.
const StopRequest& request();

// Blocks until a stop was asked for.
void wait();

}  // namespace stop_signal
