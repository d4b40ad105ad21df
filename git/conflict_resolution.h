// Settling one conflicted file: taking the user's own version or the incoming one, or recording
// the file as it stands in the working tree. Knows nothing of HTTP: callers hand in the runner and
// the paths Git reports as unmerged right now.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "base/detailed_error.h"
#include "git/git_network.h"

// A step on a conflicted file or an operation in progress that Git refused or failed: the
// message for the user, Git's own text in `details`.
class GitStepError : public DetailedUserError {
 public:
  GitStepError(const std::string& message, std::string git_text)
      : DetailedUserError(message, ErrorKind::internal, std::move(git_text)) {}
};

// The two versions the user chooses between, as the user sees them: "本地" is the branch the user
// is on and its own commits, "对方" what is being brought in.
enum class ConflictSide { local, incoming };

// Git's checkout flag for `side` while `operation` (operation_in_progress) is under way. A merge,
// cherry-pick or revert works on the user's branch, so Git's "ours" is local. A rebase replays the
// user's commits on top of the other branch: Git's "ours" is then that other branch and "theirs"
// the user's commit being replayed, so the two are swapped.
const char* checkout_flag_for(ConflictSide side, const std::optional<std::string>& operation);

// The refusal of a path that is not unmerged (any more): the list the user chose from is stale.
inline constexpr const char* NOT_CONFLICTED_MESSAGE = "该文件当前没有冲突，请刷新列表";

// Writes `side`'s version of the conflicted `relative` over the working file and stages it. When
// that side has no such file (it deleted it), the file is removed, as that side has it. UserError
// (409) for a path not in `conflicted`; GitStepError (500) with Git's text when Git fails. Returns
// the message for the user.
std::string take_conflict_side(const std::string& repo_path, const std::string& relative, ConflictSide side,
                               const RunGit& run_git, const std::set<std::string>& conflicted);

// Stages the working file of the conflicted `relative` as its resolution (its removal when the
// file is gone). Refused while the file holds conflict markers (GitActionError, 409,
// CONFLICT_MARKERS) unless `confirmed`. UserError (409) for a path not in `conflicted`;
// GitStepError (500) with Git's text when `git add` fails. Returns the message for the user.
std::string mark_conflict_resolved(const std::string& repo_path, const std::string& relative, const RunGit& run_git,
                                   const std::set<std::string>& conflicted, bool confirmed);
