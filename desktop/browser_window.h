// The window as the system's own browser in app mode (a window of its own with no address bar or
// tabs) on the service's address, for a system where the native web view can't be had. The
// browser is a child the program owns; the page's bridge operations are served by the service
// (browser_bridge_routes.h) and carried out by the host made here. One file per system:
// browser_window_linux.cc (Chromium), browser_window_windows.cc (Edge, else Chrome).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/bridge_operations.h"
#include "desktop/desktop_window.h"

// The folder in the data directory that holds the browser's own profile: nothing of the user's
// everyday browser (its extensions, its windows) mixes with ours.
inline constexpr const char* BROWSER_PROFILE_FOLDER = "browser-profile";

// The browser's arguments for our window: app mode on `options.entry_url` at the window's size, its
// own profile, and nothing that asks the user anything or reaches the network beyond our page.
std::vector<std::string> app_mode_arguments(const WindowOptions& options, const std::string& profile_directory);

// Answers the page's choose_directory with the picker's outcome: the folder, null when cancelled,
// else the failure (logged unless the system simply has no picker).
struct FolderPick;
void answer_pick(BridgeReply& reply, const FolderPick& pick);

// What carries out the page's calls in this mode, answering on the request's thread. It uses
// `options`' website host and repository checks, and must outlive every request.
std::unique_ptr<BridgeHost> make_browser_bridge_host(const WindowOptions& options);

// Starts the browser on `options.entry_url` and returns when it has ended (the user closed its
// window), or, after ending it, when a stop was requested. Throws std::runtime_error when no
// browser can be started or when the browser ended by a failure of its own.
void run_browser_window(const WindowOptions& options, const std::string& profile_directory);
