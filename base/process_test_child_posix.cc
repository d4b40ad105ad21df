/*
 * Carries out on Linux what run() asks of the system. A process id passes between separate runs of
 * the program as text, through the grandchild mode's file and the arguments of alive and end, so
 * no state is shared in memory.
 */
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "base/process_test_child.h"

extern char** environ;

namespace test_child {

void write_to(int stream, std::string_view bytes) {
  while (!bytes.empty()) {
    // The system may take only part of the bytes, so the loop drops what was written and offers
    // the rest.
    const ssize_t n = ::write(stream, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::_Exit(102);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::optional<std::string> environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Started in the same process group and session as this one, as a helper of git would be.
long long start_copy(const std::vector<std::string>& args) {
  std::vector<char*> argv = {const_cast<char*>("/proc/self/exe")};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// A zombie counts as gone: only its reaper is missing.
bool is_running(long long pid) {
  // Signal 0 only probes. Other errors, such as EPERM, still mean the process exists.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name may itself hold ")": in "7 (a) b) Z" the last one is at 7, so the state is at 9.
  const size_t name_end = line.rfind(')');
  return !(name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'Z');
}

bool end_process(long long pid) { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

}  // namespace test_child

int main(int argc, char** argv) { return test_child::run(std::vector<std::string>(argv + 1, argv + argc)); }
