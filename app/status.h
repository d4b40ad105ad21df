// The changed files of one repository, the summary of one folder of the scan root, and the list
// of every folder in order of urgency.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/workspace.h"
#include "base/json_file.h"
#include "base/user_error.h"

class ProjectMetadataStore;

struct ChangeEntry {
  std::string path;
  std::string status;  // one character
  bool staged = false;
  bool unstaged = false;
  bool untracked = false;
  bool conflicted = false;  // unmerged: letters UU, AA, DD, AU, UA, DU or UD
  // A submodule: Git's letters for it ("S.M.": its own files changed, its commit not); "" for a
  // file. Sent to the page as `submodule: true` only for a submodule.
  std::string submodule;
  // Not sent to the page: the former name of a rename ("" otherwise). Staging or committing the
  // new name takes it along, so that both halves of the rename are recorded together.
  std::string orig_path;
};
Json to_json(const ChangeEntry& entry);

// Records of `git status --porcelain=v1 -z --untracked-files=all`, exclusion patterns applied,
// sorted by the lower-case path (stable).
std::vector<ChangeEntry> parse_status_output(const std::string& output, const std::vector<std::string>& patterns);
// The changes, or why Git could not read them (`failure`, worded by read_failure_reason).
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
  Json project;  // project_stage, project_stage_label, project_stage_color, project_description
  std::string action_state;
  std::string action_label;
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
// A non-repository entry has exactly the first eighteen members.
Json to_json(const RepositoryEntry& entry);

// How a repository's summary is read. `combined`: the branch, upstream, counts and changes from
// one `git status --porcelain=v2 --branch` and the remotes from one configuration read, each
// falling back to `separate` where that answer is missing or could differ. `separate`: one call
// per fact (symbolic-ref, rev-parse, remote, config, rev-list, status), as every Git version has
// them.
enum class StatusReads { combined, separate };

// `is_git`: nullopt tests the folder first.
RepositoryEntry get_repo_status(const std::string& repo_path, std::optional<bool> is_git, const Workspace& workspace,
                                const ProjectMetadataStore& metadata, StatusReads reads = StatusReads::combined);

int status_rank(const std::string& state);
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
