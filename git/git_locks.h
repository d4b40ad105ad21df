// Lock files in a repository's Git folder. Git creates "<file>.lock" beside what it is about to
// write (index.lock, next-index-*.lock, HEAD.lock, config.lock, packed-refs.lock…) and removes it
// when it ends; a Git stopped before it could leaves one behind, and every later Git command that
// needs that file fails until someone removes it. The runner notes which locks exist before a
// call so that, after stopping one, it names only those this call left, never one that another
// process may hold.
#pragma once

#include <set>
#include <string>

// The "*.lock" files at the top of the repository's Git folder (and of the common folder of a
// linked worktree), as full paths; empty when the Git folder can't be found from `repo_path`.
std::set<std::string> git_lock_files(const std::string& repo_path);

// What the user is told about locks that a stopped call left: "" when there are none.
std::string locks_left_note(const std::set<std::string>& before, const std::set<std::string>& after);
