// The branches of one repository: the local ones and the remote-tracking ones, switching between
// them, creating one from HEAD, and what publishing the current branch needs (its name and the
// remote it goes to). Knows nothing of HTTP: callers hand in the runner.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/detailed_error.h"
#include "git/git_network.h"

struct LocalBranch {
  std::string name;
  std::optional<std::string> upstream;  // such as "origin/main"; nullopt without one
  bool current = false;
};

struct RemoteBranch {
  std::string name;    // "origin/feature"
  std::string remote;  // "origin"
  std::string branch;  // "feature"
};

struct BranchList {
  std::optional<std::string> current;  // nullopt on a detached HEAD
  std::vector<LocalBranch> local;      // in Git's order (by name)
  std::vector<RemoteBranch> remote;    // a remote's HEAD left out
};

// `git for-each-ref` over refs/heads and refs/remotes, as this module asks for it.
extern const std::vector<std::string> BRANCH_LIST_ARGS;

// Reads the output of BRANCH_LIST_ARGS. A remote-tracking ref is split at the longest of
// `remote_names` that it starts with; one that matches none (a remote since removed) is left out,
// as there is nothing to switch to through it.
BranchList parse_branch_list(const std::string& output, const std::vector<std::string>& remote_names);

// Reads the branches and the remotes' names. DetailedUserError (500) when Git cannot list them.
BranchList list_branches(const std::string& repo_path, const RunGit& run_git);

// `git switch <name>` to a local branch. UserError (404) for a name that is no local branch,
// (409) while a merge or the like is in progress; DetailedUserError (409) when uncommitted
// changes are in the way, (500) for any other refusal, Git's text under details. Returns the
// message for the user.
std::string switch_to_local_branch(const std::string& repo_path, const RunGit& run_git, const std::string& name);

// Switches to the local branch that tracks `remote_branch` ("origin/feature"): creates it as
// `git switch -c feature --track origin/feature` would, or switches to it when it exists and
// already tracks that branch. A local branch of that name tracking something else is refused
// (409). The other refusals as switch_to_local_branch.
std::string switch_to_remote_branch(const std::string& repo_path, const RunGit& run_git,
                                    const std::string& remote_branch);

// Creates `name` at HEAD (`git switch -c`, or `git branch` when not `switch_to_it`). The name is
// trimmed and checked by `git check-ref-format --branch`: DetailedUserError (400) when Git
// refuses it, UserError (409) when a branch of that name exists. Returns the branch's name.
std::string create_branch(const std::string& repo_path, const RunGit& run_git, const std::string& name,
                          bool switch_to_it);

// The current branch and the remote a first push of it goes to.
struct PublishTarget {
  std::string branch;
  std::string remote;
};

// UserError (409) on a detached HEAD, for a branch that has an upstream already, and for a
// repository without a remote. The remote is the one the repository shows: origin when there is
// one, else the first name.
PublishTarget publish_target(const std::string& repo_path, const RunGit& run_git);

// `git push -u <remote> <branch>`.
std::vector<std::string> publish_args(const PublishTarget& target);
