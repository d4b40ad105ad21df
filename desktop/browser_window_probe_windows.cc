// The browser window's start and end alone, for its test under wine with a stand-in browser
// (fake_browser_windows.cc) registered as Edge: runs the window on a fixed address and writes how
// it ended as one line: "returned" or "failed <why>". With the argument "stop", a stop is
// requested a second after the start.
#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/stop_request.h"
#include "desktop/browser_window.h"

int main(int argc, char** argv) {
  const bool stop = argc > 1 && std::string(argv[1]) == "stop";
  StopRequest request;
  WindowOptions options;
  options.url = "http://127.0.0.1:9";
  options.entry_url = options.url + "/?session=probe";
  options.stop_request = &request;
  std::thread stopper;
  if (stop) {
    stopper = std::thread([&request] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      request.request();
    });
  }
  std::string line;
  try {
    run_browser_window(options, "C:\\profile folder\\浏览器");
    line = "returned";
  } catch (const std::exception& e) {
    line = std::string("failed ") + e.what();
  }
  if (stopper.joinable()) stopper.join();
  line += "\n";
  _setmode(_fileno(stdout), _O_BINARY);
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}
