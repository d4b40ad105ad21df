// Why Git could not read a repository, as facts: it refused because the folder belongs to another
// user, it said why, or it said nothing. The words the user reads are chosen by the caller.
#pragma once

#include <string>

#include "git/git_network.h"

// Git stopped before reading anything: the repository's folder belongs to another user and is
// not listed in safe.directory ("detected dubious ownership").
bool is_ownership_refusal(const GitResult& result);

struct ReadFailure {
  enum class Kind { ownership_refused, git_said, nothing_said };
  Kind kind = Kind::nothing_said;
  // ownership_refused: the folder Git would accept as safe (the one its advice names, else
  // `repo_path`); git_said: Git's standard error, trimmed; nothing_said: "".
  std::string text;
  int exit_code = 0;
};

ReadFailure read_failure_of(const GitResult& result, const std::string& repo_path);
