// Going on with a rebase, cherry-pick or revert (or a merge) once its conflicts are resolved,
// with the message Git would have asked for in an editor edited by the user instead.
#pragma once

#include <optional>
#include <string>

#include "git/git_network.h"

// The message Git will record when the operation in progress goes on, its comment lines stripped
// as Git's editor would: a merge's, cherry-pick's or revert's from MERGE_MSG, a rebase's from the
// replayed commit's message Git keeps for it. nullopt when Git keeps none to edit (a rebase by
// patches, or nothing prepared yet). UserError (409) when no operation is in progress.
std::optional<std::string> prepared_operation_message(const std::string& repo_path, const RunGit& run_git);

struct ContinueOutcome {
  std::string message;  // for the user
  // False when Git went on and stopped again: at the next commit's conflict, or at a step that
  // waits for the user. The operation is still in progress.
  bool finished = true;
};

// Goes on with the operation in progress. A merge is committed as continue_merge does. For the
// others `message`, when given, replaces the prepared one (stripped as Git's editor would; 400
// when nothing is left or it holds NUL), then `git <rebase|cherry-pick|revert> --continue` runs,
// never opening an editor. UserError (409) when none is in progress or `unmerged` paths remain;
// GitStepError (500) with Git's text when Git fails without stopping at a new conflict.
ContinueOutcome continue_operation(const std::string& repo_path, const RunGit& run_git, long long unmerged,
                                   const std::optional<std::string>& message = std::nullopt);
