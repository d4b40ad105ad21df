#include <windows.h>

#include <stdexcept>
#include <string>

#include "desktop/stop_signal.h"

namespace stop_signal {
namespace {

// Made once by install() and never destroyed: the console may ask while the program ends.
const StopRequest* g_request = nullptr;

// Runs on a thread the system starts for it. Ctrl+C and Ctrl+Break are answered at once; for a
// closed console (or a logoff or shutdown) the system ends the process as soon as the handler
// returns, so the handler waits here while the main thread stops the program in order, and the
// process ends when main returns (or when the system's grace period is over).
BOOL WINAPI note_stop(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_request->request();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_request->request();
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void install() {
  try {
    g_request = new StopRequest();
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("无法准备停止信号：") + e.what());
  }
  ::SetConsoleCtrlHandler(note_stop, TRUE);
}

const StopRequest& request() { return *g_request; }

void wait() { g_request->wait(); }

}  // namespace stop_signal
