// The program's own lines on standard output and standard error: the address a headless start
// prints, the usage, why start-up stopped. The text is UTF-8 and leaves as written.
// POSIX: the bytes as they are (console_output_posix.cc). Windows (console_output_windows.cc):
// a console is written in UTF-16, since the console's code page is rarely UTF-8 and the Chinese
// lines would otherwise read as mojibake; a file or pipe gets the UTF-8 bytes, with no "\r"
// added before "\n", so that a reader of the printed address reads exactly the address.
#pragma once

#include <string_view>

namespace console_output {

// Call once, first thing in main. Also makes a write to a closed pipe or connection an error the
// writer sees rather than a signal that ends the process (POSIX: SIGPIPE ignored; Windows has no
// such signal).
void prepare();

// Before a window opens: a console that exists only for this process (Windows opens one for a
// console program started from the Start menu or Explorer) is let go, so that no empty console
// stands beside the window. A console the user started us from stays. POSIX: nothing to do.
void release_own_console();

// Writes the text whole and flushes it.
void write_out(std::string_view text);
void write_error(std::string_view text);

}  // namespace console_output
