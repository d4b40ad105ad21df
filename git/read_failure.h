// Why a repository could not be read, worded for the page: Git's own text, or for a repository
// that Git refuses because its folder belongs to another user, what the user can do about it.
#pragma once

#include <string>

#include "git/git_network.h"

// Git stopped before reading anything: the repository's folder belongs to another user and is
// not listed in safe.directory ("detected dubious ownership").
bool is_ownership_refusal(const GitResult& result);

// The reason a failed read gives the user; `repo_path` names the folder when Git does not.
std::string read_failure_reason(const GitResult& result, const std::string& repo_path);
