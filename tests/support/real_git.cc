/*
 * Looks up the git executable once, when the runner is made; each run then passes it to
 * run_git_command.
 */
#include "tests/support/real_git.h"

#include "tests/support/git_fixture.h"

RunGit real_run_git() {
  return [git = testing_support::git_executable()](const std::string& repo, const std::vector<std::string>& args) {
    return run_git_command(git, repo, args);
  };
}
