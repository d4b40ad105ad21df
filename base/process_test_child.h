// A small program the process tests start on every system: it reports its arguments, environment
// and folder, writes to either stream, sleeps, starts a copy of itself and exits with a code, so
// that the same tests run on Linux and on Windows. The system's part is in
// process_test_child_posix.cc and process_test_child_windows.cc.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_child {

// What the program does with its arguments (the program's own name left out); its exit code.
int run(const std::vector<std::string>& args);

// The system's part.
void write_to(int stream, std::string_view bytes);  // 1: standard output, 2: standard error
std::optional<std::string> environment_value(const std::string& name);
// Starts this program again with `args` (it writes to our streams); its process id, or -1.
long long start_copy(const std::vector<std::string>& args);
bool is_running(long long pid);
bool end_process(long long pid);  // at once, without a chance to clean up

}  // namespace test_child
