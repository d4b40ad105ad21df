// Whether a folder is the top of its own repository, read from Git's files without starting Git:
// what `git rev-parse --show-toplevel`, started in the folder, would confirm by printing the folder
// itself. Discovery asks it of every folder with a ".git" entry.
#pragma once

#include <string>

#include "git/remote_config_files.h"

// True only when the files leave no doubt: ".git" is a folder that Git takes as a repository
// (searchable `objects` and `refs`, a valid HEAD, no `commondir`), its `config` is readable, of
// format 0 or 1 with no extension, includes nothing and sets neither core.worktree nor
// core.bare to true, and no variable of the environment moves the repository, its working tree,
// its objects or its configuration. False means "ask Git", never "not a repository".
bool is_repository_top_by_files(const std::string& folder, const GitConfigEnvironment& environment);
