// Taking changes back in one repository: unstaging a file, discarding a file's unstaged changes
// (a tracked file restored from the index, an untracked one moved to the trash) and amending the
// last commit while no remote has it yet. Knows nothing of HTTP: callers hand in the runner, the
// current changes and the trash folder.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/git_actions.h"
#include "git/git_network.h"
#include "git/status_v1.h"
#include "git/undo_error.h"

// Code of the refusal to discard an untracked file when no trash can take it: the page asks again,
// saying the file will be deleted for good.
inline constexpr const char* NO_TRASH = "no_trash";
// Code of the refusal to amend a commit that a remote-tracking branch already contains.
inline constexpr const char* COMMIT_PUSHED = "commit_pushed";

// Which side of a change an action takes back.
enum class ChangeSide { staged, unstaged };

// The current change of `file_path`, which must name a file inside the repository (UndoError 400
// otherwise), be among `changes` (409, FILE_LIST_CHANGED) and have a change on `side` (409), and
// not be in conflict (409): a conflict is resolved, not taken back file by file.
ChangeEntry checked_change(const std::string& repo_path, std::string_view file_path,
                           const std::vector<ChangeEntry>& changes, ChangeSide side, const ResolveFile& resolve_file);

// Whether HEAD names a commit: false on a branch with no commit yet.
bool has_head_commit(const std::string& repo_path, const RunGit& run_git);

// Takes the staged side of `change` out of the index, its working-tree file untouched:
// `git restore --staged`, or `git rm --cached` while the branch has no commit. A staged rename
// takes its former name along, so both halves go back together.
void unstage_change(const std::string& repo_path, const ChangeEntry& change, const RunGit& run_git);

// Restores a tracked file's working-tree content from the index (`git restore`): its unstaged
// changes are gone, its staged ones stay.
void discard_tracked_change(const std::string& repo_path, const ChangeEntry& change, const RunGit& run_git);

// How an untracked file left the working tree.
enum class Discarded { trashed, deleted };

// Moves the untracked file into `trash_folder` ("" for none). When the trash cannot take it:
// UndoError (409, NO_TRASH) naming the file, unless `delete_without_trash`, which the user gave by
// answering that the file will be deleted for good; then it is deleted.
Discarded discard_untracked_file(const std::string& repo_path, const ChangeEntry& change,
                                 const std::string& trash_folder, bool delete_without_trash,
                                 std::chrono::system_clock::time_point now);

// The last commit of the current branch, and the remote-tracking branches that already hold it.
struct LastCommit {
  std::string commit;
  std::string message;
  std::vector<std::string> pushed_to;  // short names ("origin/main"); empty: not pushed
};

// nullopt on a branch with no commit yet.
std::optional<LastCommit> read_last_commit(const std::string& repo_path, const RunGit& run_git);

// Replaces the last commit with one of `message` (trimmed, not empty); with `include_staged` the
// staged changes join it, without it they stay staged. Refused (409) on a branch with no commit,
// while a merge or rebase is in progress, and (COMMIT_PUSHED) when the commit has been pushed.
// Returns the new commit id.
std::string amend_last_commit(const std::string& repo_path, std::string_view message, bool include_staged,
                              const RunGit& run_git);
