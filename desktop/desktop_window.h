// The application window: a native window hosting the web engine on our page, and the script
// bridge whose operations (bridge_operations.h) the page calls. One implementation file per
// system, chosen by the build.
#pragma once

#include <functional>
#include <string>

#include "base/stop_request.h"

// The folder of the repository the page names (an id or a path), checked against the current
// scan root; throws an exception carrying the user's message when the window must not open it.
// Runs off the window's thread: it may start `git`.
using RepoFolderCheck = std::function<std::string(const std::string& target)>;

// The file `path` of the repository the page names, checked the same way and to lie inside it;
// throws an exception carrying the user's message when the window must not open it.
using RepoFileCheck = std::function<std::string(const std::string& target, const std::string& path)>;

struct WindowOptions {
  std::string title;              // "Tessary"
  std::string url;                // http://127.0.0.1:{port}: our own origin
  std::string entry_url;          // what the window loads first: url + "/?session=<secret>"
  int width = 1280;
  int height = 820;
  int min_width = 900;
  int min_height = 640;
  std::string resource_directory; // static/icon.ico is the window icon on Windows only
  std::string website_host;       // the only host open_external_url accepts
  const StopRequest* stop_request = nullptr;  // made once the program is asked to stop (stop_signal.h)
  RepoFolderCheck repo_folder;    // the only folders the file manager and terminal operations open
  RepoFileCheck repo_file;        // the only files handed to the system's handler
};

// Creates the window, runs the window system's event loop on the calling (main) thread and
// returns when the user has closed the window. A stop request (`stop_request`, also when it was
// made before) closes the window the same way.
// Throws std::runtime_error when the window can't be created or the loop fails.
void run_desktop_window(const WindowOptions& options);

// Whether a start without --window opens the system's browser in app mode rather than this
// build's native window: where no native web view is built in (Windows, until WebView2 is).
bool browser_window_is_default();

// Opens `url` in the system's default browser; false when no browser could be opened.
bool open_in_system_browser(const std::string& url);
