// SIGINT and SIGTERM ask the program to stop, whenever they arrive after start-up began: before
// the server runs, while the window opens, from any thread. The handler only notes the request
// on a pipe (all a signal handler may safely do); the main thread, or the window's event loop,
// reads it there and stops the program in order.
#pragma once

namespace stop_signal {

// Installs the handlers for the whole process; call first thing in main, before any thread of
// ours exists. Throws std::runtime_error when the pipe can't be made.
void install();

// Readable once a stop was asked for; it stays readable from then on.
int descriptor();

// Blocks until a stop was asked for.
void wait();

}  // namespace stop_signal
