#include <signal.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "desktop/stop_signal.h"

namespace stop_signal {
namespace {

// Made once by install() and never destroyed: a signal may arrive while the program ends.
const StopRequest* g_request = nullptr;

// Async-signal-safe: the request is one write to a non-blocking pipe. The byte is never read, so
// the pipe stays readable and every later look at it still sees the request; a full pipe already
// says so.
extern "C" void note_stop(int) { g_request->request(); }

}  // namespace

void install() {
  try {
    g_request = new StopRequest();
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("无法准备停止信号：") + e.what());
  }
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

const StopRequest& request() { return *g_request; }

void wait() { g_request->wait(); }

}  // namespace stop_signal
