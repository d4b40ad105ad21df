// Starting a program with an argument vector (never a shell), in a given folder, capturing its
// standard output and standard error apart, with a time-out after which its whole process group
// is killed. posix_spawn is used because fork would copy the address space of a process that
// has a web engine loaded.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace process {

struct Result {
  bool started = false;    // false: the program could not be started (see `failure`)
  bool timed_out = false;  // killed at the time-out
  int exit_code = -1;      // exit status; 128 + signal number when ended by a signal
  std::string out;
  std::string err;
  std::string failure;     // why it could not be started, when !started
};

// `working_folder` empty: the caller's current folder. The environment and standard input are
// inherited.
Result run(const std::string& program, const std::vector<std::string>& args,
           const std::string& working_folder, std::chrono::milliseconds timeout);

// First executable file called `name` on the search path `search_path` (":"-separated), or "".
std::string find_on_path(const std::string& name, const std::string& search_path);

}  // namespace process
