// Windows has no native web view in this build (WebView2 would go behind this header): the
// system's browser in app mode (browser_window_windows.cc) is the window a start opens.
#include "desktop/desktop_window.h"

#include <stdexcept>

void run_desktop_window(const WindowOptions&) {
  throw std::runtime_error("此版本未包含桌面窗口，请使用 --headless");
}

bool browser_window_is_default() { return true; }

bool open_in_system_browser(const std::string&) { return false; }
