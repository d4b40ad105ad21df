// Builds without a window system keep the command line and the service; only the window is missing.
#include "desktop/desktop_window.h"

#include <stdexcept>

void run_desktop_window(const WindowOptions&) {
  throw std::runtime_error("此版本未包含桌面窗口，请使用 --headless");
}

// A headless Linux build keeps saying that its window is missing rather than starting a browser.
bool browser_window_is_default() { return false; }

bool open_in_system_browser(const std::string&) { return false; }
