// The program's arguments as UTF-8 text. POSIX: argv as the system gave it (bytes, UTF-8 in a
// UTF-8 locale). Windows: main's argv is in the ANSI code page, which can't hold every name, so
// the arguments are taken again from the UTF-16 command line (command_line_args_windows.cc).
#pragma once

#include <string>
#include <vector>

namespace command_line_args {

// Every argument after the program's own name.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace command_line_args
