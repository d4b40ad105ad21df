/*
 * Reads and changes the C library's own environment and derives the default folders from it. The
 * folder functions read HOME and XDG_DATA_HOME through variable() on each call and nothing is
 * cached, so a set_variable() made earlier in the process moves their answers.
 */
#include "base/system_environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/utf8_path.h"

// POSIX leaves it to the program to declare this.
extern char** environ;

namespace system_environment {

std::optional<std::string> variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool set_variable(const std::string& name, const std::string& value) {
  // The 1 lets setenv replace a value already there.
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool remove_variable(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

std::vector<std::string> entries() {
  std::vector<std::string> all;
  // The list ends with a null pointer; environ itself can be null once the environment was
  // cleared.
  for (char** entry = environ; entry && *entry; ++entry) all.emplace_back(*entry);
  return all;
}

std::filesystem::path program_file() {
#if defined(__linux__)
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return self;
#endif
  return {};
}

std::filesystem::path home_folder() {
  if (const std::optional<std::string> home = variable("HOME"); home && !home->empty()) return paths::from_utf8(*home);
  // getpwuid gives null when the user id has no account entry.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return paths::from_utf8(pw->pw_dir);
  return "/";
}

std::filesystem::path user_data_base() {
#if defined(__APPLE__)
  return home_folder() / "Library" / "Application Support";
#else
  if (const std::optional<std::string> data_home = variable("XDG_DATA_HOME");
      data_home && data_home->starts_with('/')) {
    return paths::from_utf8(*data_home);
  }
  return home_folder() / ".local" / "share";
#endif
}

}  // namespace system_environment
