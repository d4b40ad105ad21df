// The changed files of one repository, the summary of one folder of the scan root, and the list
// of every folder in order of urgency.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "repo/workspace.h"
#include "base/json_file.h"
#include "base/user_error.h"
#include "git/action_state.h"
#include "git/status_v1.h"

#include "metadata/repository_metadata.h"


// The changes, or why Git could not read them (`failure`, worded by read_failure_reason in repo_messages.h).
struct ChangesRead {
  std::vector<ChangeEntry> changes;
  std::optional<std::string> failure;
  bool timed_out = false;
};
ChangesRead read_changes(const std::string& repo_path, const Workspace& workspace);

// A repository whose changes Git could not read: no list of changes may stand for them, an empty
// one least of all, since it would read as a clean working tree. Answered 500 with the reason.
class ChangesUnreadableError : public UserError {
 public:
  explicit ChangesUnreadableError(const std::string& reason) : UserError("无法读取仓库的改动：" + reason, ErrorKind::internal) {}
};

// The current changes; throws ChangesUnreadableError when Git could not read them.
std::vector<ChangeEntry> parse_status(const std::string& repo_path, const Workspace& workspace);
std::set<std::string> changed_paths(const std::string& repo_path, const Workspace& workspace);

struct RepositoryEntry {
  std::string id;
  std::string name;
  std::string relative_path;
  std::string path;
  bool is_git = false;
  std::string branch = "-";
  bool clean = true;
  long long ahead = 0;
  long long behind = 0;
  long long staged = 0;
  long long modified = 0;
  long long untracked = 0;
  bool has_remote = false;
  std::optional<std::string> remote_name;
  std::optional<std::string> remote_repo_name;
  std::optional<std::string> remote_url;
  std::optional<std::string> upstream;
  std::optional<long long> last_updated;
  // Only for Git repositories:
  ProjectDisplay project;
  ActionState action_state = ActionState::clean;
  // A merge, rebase, cherry-pick or revert that stopped before its end ("merge", "rebase",
  // "cherry_pick", "revert"), and the number of unmerged paths among the changes.
  std::optional<std::string> operation;
  long long conflicted = 0;
  // Why Git could not read the repository (its own text, or for a folder Git refuses, the
  // safe.directory hint); the members above then keep what could be read, their defaults
  // elsewhere. nullopt when it was read.
  std::optional<std::string> read_error;
  // HEAD names a commit rather than a branch; `branch` is then "HEAD@" and the short commit id.
  bool detached = false;
};

// The address of the remote the list shows for a repository (origin, else the first), read
// without the rest of its status; nullopt without one.
std::optional<std::string> chosen_remote_url(const RunGit& git, const std::string& repo_path);

// `is_git`: nullopt tests the folder first.
RepositoryEntry get_repo_status(const std::string& repo_path, std::optional<bool> is_git, const Workspace& workspace,
                                const ProjectMetadataStore& metadata);

// The order of urgency: changes to stage, to commit, to push, to pull, clean, then the folders
// that are not repositories.
int status_rank(const RepositoryEntry& entry);
// The rank of the entry's state, except that a repository in the middle of a merge, rebase,
// cherry-pick or revert, or with conflicts, comes before every other, and one that could not be
// read ranks with those that have changes to stage: each needs the user before anything else.
std::tuple<int, long long, std::string> repository_sort_key(const RepositoryEntry& entry);

// `on_entry` (optional) receives each entry as soon as it is summarised, before the list is
// sorted: repositories in the order they are found, then the other folders. Its calls never
// overlap.
std::vector<RepositoryEntry> list_scan_entries(const Workspace& workspace, const ProjectMetadataStore& metadata,
                                               unsigned workers,
                                               const std::function<void(const RepositoryEntry&)>& on_entry = {});
