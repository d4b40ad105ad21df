// A terminal opened in a folder on a Linux desktop, for the native window and the browser window
// alike: the first of the usual terminal programs found on the search path.
#pragma once

#include <string>

// Starts the terminal in `folder`, with an argument list and no shell, the way every child of ours
// starts (process.h): none of our descriptors, a session of its own, so it outlives neither our
// signals nor our process group. Sets `pid` to the child the caller must reap. Returns "" or the
// failure for the user.
std::string start_terminal_in(const std::string& folder, int& pid);
