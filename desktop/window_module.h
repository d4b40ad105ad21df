// The window as a library of its own (libtessary-window.so), which the program opens only when the
// window opens, so that the headless service and --version never map GTK or WebKit. The library
// exports these two functions under C names; it uses the program's own code (the log, processes,
// the bridge's table), which the program exports to it.
#pragma once

#include <string>

#include "desktop/desktop_window.h"

inline constexpr const char* WINDOW_MODULE_FILE = "libtessary-window.so";
inline constexpr const char* WINDOW_MODULE_RUN = "tessary_window_run";
inline constexpr const char* WINDOW_MODULE_OPEN_BROWSER = "tessary_window_open_in_system_browser";

extern "C" {
// What run_desktop_window and open_in_system_browser (desktop_window.h) do.
void tessary_window_run(const WindowOptions& options);
bool tessary_window_open_in_system_browser(const std::string& url);
}
