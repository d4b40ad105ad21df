#include "tests/support/real_git.h"

#include <cstdlib>

#include "base/process.h"

RunGit real_run_git() {
  const char* search_path = std::getenv("PATH");
  const std::string git = process::find_on_path("git", search_path ? search_path : "/usr/bin:/bin");
  return [git](const std::string& repo, const std::vector<std::string>& args) {
    return run_git_command(git, repo, args);
  };
}
