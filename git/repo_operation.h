// A merge, rebase, cherry-pick or revert that Git has started and not finished (it stopped at a
// conflict): which one is in progress, finishing a merge, and aborting any of them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "git/git_network.h"

// The repository's own Git folder: `.git` itself, or where a `.git` file ("gitdir: …", as in
// linked worktrees and submodules) points. nullopt when neither can be read.
std::optional<std::filesystem::path> git_dir_of(const std::string& repo_path);

// "merge", "rebase", "cherry_pick" or "revert"; nullopt when none. Read from the marker files that
// Git leaves in its folder, so no process is started. A rebase wins over the others: a rebase
// that replays a merge leaves MERGE_HEAD too, and the whole rebase is what must be aborted.
// `git am` shares the rebase-apply folder; it is not reported (`git rebase --abort` is not its
// way out).
std::optional<std::string> operation_in_progress(const std::string& repo_path);

// The message Git prepared for the merge in progress (MERGE_MSG), its comment lines ("# Conflicts:"
// and the like) stripped as Git's editor would: what the user is shown to edit. UserError (409)
// when no merge is in progress.
std::string prepared_merge_message(const std::string& repo_path, const RunGit& run_git);

// Commits a merge whose conflicts are all resolved, with `message` (the user's edit of the
// prepared one) or, without it, the prepared message; either is stripped as Git's editor would.
// UserError (no code member) (409) when no merge is in progress or `unmerged` paths remain, (400)
// when the stripped message is empty, (500) with Git's text when the commit fails. Returns the
// message for the user.
std::string continue_merge(const std::string& repo_path, const RunGit& run_git, long long unmerged,
                           const std::optional<std::string>& message = std::nullopt);

// `git <merge|rebase|cherry-pick|revert> --abort` for the operation in progress. UserError (no code member)
// (409) when none is, (500) with Git's text when Git fails. Returns the message for the user.
std::string abort_operation(const std::string& repo_path, const RunGit& run_git);
