#include "repo/status.h"
#include "repo/status_reads.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

#include "repo/discovery.h"
#include "repo/exclusion.h"
#include "repo/repo_ids.h"
#include "base/file_system.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8_path.h"
#include "git/commit_time_files.h"
#include "git/read_failure.h"
#include "repo/repo_messages.h"
#include "git/ref_files.h"
#include "git/remote_config.h"
#include "git/remote_config_files.h"
#include "git/repo_operation.h"
#include "git/status_v2.h"
#include "metadata/repository_metadata.h"

namespace {

// Git's changes without the paths the exclusion patterns hide.
std::vector<ChangeEntry> visible_changes(const std::string& records, const std::vector<std::string>& patterns) {
  std::vector<ChangeEntry> entries = parse_status_output(records);
  std::erase_if(entries, [&](const ChangeEntry& entry) { return is_scanner_ignored(entry.path, patterns); });
  return entries;
}

}  // namespace

ChangesRead read_changes(const std::string& repo_path, const Workspace& workspace) {
  // Version 2 tells a submodule from a file; an answer it can't read is asked again in version 1,
  // but a call that timed out is never made again in another form.
  const GitResult v2 = workspace.run_git(repo_path, STATUS_V2_ARGS);
  if (v2.code == 0) {
    if (const std::optional<StatusV2> status = parse_status_v2(v2.out)) {
      std::vector<ChangeEntry> entries = visible_changes(status->v1_records, workspace.ignored_patterns);
      for (ChangeEntry& entry : entries) {
        if (const auto it = status->submodules.find(entry.path); it != status->submodules.end()) entry.submodule = it->second;
      }
      return ChangesRead{std::move(entries), std::nullopt};
    }
  } else if (v2.timed_out) {
    return ChangesRead{{}, read_failure_reason(v2, repo_path), true};
  }
  const GitResult result = workspace.run_git(repo_path, STATUS_V1_ARGS);
  if (result.code != 0) return ChangesRead{{}, read_failure_reason(result, repo_path), result.timed_out};
  return ChangesRead{visible_changes(result.out, workspace.ignored_patterns), std::nullopt};
}

std::vector<ChangeEntry> parse_status(const std::string& repo_path, const Workspace& workspace) {
  ChangesRead read = read_changes(repo_path, workspace);
  if (read.failure) throw ChangesUnreadableError(*read.failure);
  return std::move(read.changes);
}

std::set<std::string> changed_paths(const std::string& repo_path, const Workspace& workspace) {
  std::set<std::string> paths;
  for (const ChangeEntry& entry : parse_status(repo_path, workspace)) paths.insert(entry.path);
  return paths;
}

namespace {

// The commit HEAD is at, as `git rev-parse --short HEAD` names it; detached when `not_symbolic`
// (HEAD is known to name no branch) and Git names the commit.
void read_head_commit(RepositoryEntry& entry, const RunGit& git, const std::string& repo_path, bool not_symbolic) {
  const GitResult short_id = git(repo_path, {"rev-parse", "--short", "HEAD"});
  if (short_id.timed_out) return;
  entry.branch = short_id.out.empty() ? "HEAD" : "HEAD@" + short_id.out;
  entry.detached = not_symbolic && short_id.code == 0;
}

// The branch as `git symbolic-ref --short -q HEAD` names it, else the detached commit. With -q
// Git exits 1 without a word exactly when HEAD is not a symbolic reference, that is detached.
void read_branch_by_calls(RepositoryEntry& entry, const RunGit& git, const std::string& repo_path) {
  const GitResult branch = git(repo_path, {"symbolic-ref", "--short", "-q", "HEAD"});
  if (branch.timed_out) return;
  if (branch.code == 0 && !branch.out.empty()) {
    entry.branch = branch.out;
  } else {
    read_head_commit(entry, git, repo_path, branch.code == 1 && branch.err.empty());
  }
}

void read_upstream_by_calls(RepositoryEntry& entry, const RunGit& git, const std::string& repo_path) {
  const GitResult upstream = git(repo_path, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (upstream.code == 0 && !upstream.out.empty()) {
    entry.upstream = upstream.out;
    const GitResult counts = git(repo_path, {"rev-list", "--left-right", "--count", "@{u}...HEAD"});
    const std::vector<std::string> parts = text::split_whitespace(counts.out);
    if (counts.code == 0 && parts.size() == 2) {
      const std::optional<int64_t> behind = text::parse_decimal_int64(parts[0]);
      const std::optional<int64_t> ahead = text::parse_decimal_int64(parts[1]);
      if (behind && ahead) entry.behind = *behind, entry.ahead = *ahead;
    }
  }
}

// `listed` is what `git remote` prints; origin is preferred, else the first name.
void choose_remote(RepositoryEntry& entry, const std::string& listed,
                   const std::function<std::optional<std::string>(const std::string&)>& url_of) {
  if (listed.empty()) return;
  entry.has_remote = true;
  const std::vector<std::string> names = text::split_whitespace(listed);
  const std::string chosen = preferred_remote(names);
  entry.remote_name = chosen;
  const std::optional<std::string> url = url_of(chosen);
  if (url && !url->empty()) {
    entry.remote_url = *url;
    entry.remote_repo_name = url::repo_name_from_url(*url);
  }
}

void read_remotes_by_calls(RepositoryEntry& entry, const RunGit& git, const std::string& repo_path) {
  const GitResult remotes = git(repo_path, {"remote"});
  if (remotes.code != 0) return;
  choose_remote(entry, remotes.out, [&](const std::string& name) -> std::optional<std::string> {
    const GitResult url = git(repo_path, {"config", "--get", "remote." + name + ".url"});
    if (url.code != 0) return std::nullopt;
    return url.out;
  });
}

// The configuration files read directly, else one reading of the configuration by Git, instead
// of `git remote` and `git config --get`; false when neither answer can stand for theirs.
bool read_remotes_from_config(RepositoryEntry& entry, const RunGit& git, const std::string& repo_path) {
  std::optional<RemoteConfig> config = read_remote_config_files(repo_path, own_git_config_environment());
  if (!config) {
    const GitResult result = git(repo_path, REMOTE_CONFIG_ARGS);
    if (result.code == 0) {
      config = parse_remote_config(result.out);
    } else if (result.code == 1 && result.out.empty() && result.err.empty()) {
      config = RemoteConfig{};  // no key matched: no remote
    }
  }
  if (!config) return false;
  choose_remote(entry, text::join(config->names, "\n"), [&](const std::string& name) -> std::optional<std::string> {
    const auto found = config->urls.find(name);
    if (found == config->urls.end()) return std::nullopt;
    // `git config --get` ends its value with a line break, which the runner removes together
    // with any other line breaks at the end.
    std::string value = found->second;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
  });
  return true;
}

// A name that `git status` printed as it is and that `git symbolic-ref --short` would print the
// same: a branch under refs/heads/ whose short name no other reference could also mean.
bool is_plain_branch(const std::string& head, const std::string& repo_path) {
  if (head.empty() || head[0] == '(' || head.rfind("refs/", 0) == 0) return false;
  std::vector<std::string> others = ref_expansions(head);
  others.erase(others.begin() + 3);  // refs/heads/<head> itself
  return count_existing_refs(repo_path, others) == std::optional<size_t>(0);
}

// Git shortens the upstream in `status` and in `rev-parse --abbrev-ref` by rules that differ
// only when the short name could mean more than one reference.
bool is_unambiguous(const std::string& short_name, const std::string& repo_path) {
  return count_existing_refs(repo_path, ref_expansions(short_name)) == std::optional<size_t>(1);
}

}  // namespace

std::optional<std::string> chosen_remote_url(const RunGit& git, const std::string& repo_path) {
  RepositoryEntry entry;
  if (!read_remotes_from_config(entry, git, repo_path)) read_remotes_by_calls(entry, git, repo_path);
  return entry.remote_url;
}

RepositoryEntry get_repo_status(const std::string& repo_path, std::optional<bool> is_git, const Workspace& workspace,
                                const ProjectMetadataStore& metadata) {
  return get_repo_status_read(repo_path, is_git, workspace, metadata, StatusReads::combined);
}

RepositoryEntry get_repo_status_read(const std::string& repo_path, std::optional<bool> is_git,
                                     const Workspace& workspace, const ProjectMetadataStore& metadata,
                                     StatusReads reads) {
  RepositoryEntry entry;
  entry.path = repo_path;
  entry.id = repo_id_for(repo_path, workspace.scan_root);
  entry.relative_path = entry.id;
  entry.name = paths::to_utf8(paths::from_utf8(repo_path).filename());
  if (entry.name.empty()) entry.name = paths::to_utf8(paths::from_utf8(workspace.scan_root).filename());

  if (!is_git.has_value()) is_git = is_git_repo(repo_path, workspace.run_git);
  if (!*is_git) return entry;
  entry.is_git = true;
  entry.project = metadata.display(repo_path);

  // After a call timed out no other is made: asking again in another form would hold the list for
  // as long once more, and whatever is asked after it would describe a repository half read.
  std::optional<GitResult> timed_out;
  const RunGit git = [&](const std::string& path, const std::vector<std::string>& args) {
    if (timed_out) return *timed_out;
    GitResult result = workspace.run_git(path, args);
    if (result.timed_out) timed_out = result;
    return result;
  };

  // One `git status` says the branch, its upstream with the counts and the changes; each of them
  // is read the long way when that answer is missing or could differ from it. A refusal or a
  // time-out ends the summary: the long way could only fail again.
  std::optional<StatusV2> status;
  if (reads == StatusReads::combined) {
    const GitResult result = git(repo_path, STATUS_V2_ARGS);
    if (result.code == 0) status = parse_status_v2(result.out);
    if (result.timed_out || is_ownership_refusal(result)) {
      entry.read_error = read_failure_reason(result, repo_path);
      return entry;
    }
  }
  const bool plain_branch = status && is_plain_branch(status->head, repo_path);
  // Git's status says "(detached)" exactly when HEAD is no symbolic reference, which is when
  // `symbolic-ref -q` would exit 1 without a word.
  const bool detached = status && status->head == "(detached)";
  if (plain_branch) {
    entry.branch = status->head;
  } else if (detached) {
    read_head_commit(entry, git, repo_path, true);
  } else {
    read_branch_by_calls(entry, git, repo_path);
  }

  // A HEAD without a commit ("(initial)") has no time: `git log` could only fail. A loose commit
  // says its time without a process.
  if (status && !status->oid.empty()) {
    entry.last_updated = loose_commit_time(repo_path, status->oid, own_git_config_environment());
  }
  if (!(status && status->initial) && !entry.last_updated) {
    const GitResult time = git(repo_path, {"log", "-1", "--format=%ct"});
    if (time.code == 0) {
      if (const std::optional<int64_t> seconds = text::parse_decimal_int64(time.out)) entry.last_updated = *seconds;
    }
  }

  if (reads == StatusReads::separate || !read_remotes_from_config(entry, git, repo_path)) {
    read_remotes_by_calls(entry, git, repo_path);
  }

  // A detached HEAD makes `status` look up the branch it was detached from, whose upstream
  // `@{u}` does not know: only a plain branch's upstream is taken from it.
  if (plain_branch && !status->upstream) {
    // no upstream
  } else if (detached) {
    // `@{u}` is the upstream of the branch HEAD names, and a detached HEAD names none
  } else if (plain_branch && status->ahead && is_unambiguous(*status->upstream, repo_path)) {
    entry.upstream = status->upstream;
    entry.ahead = *status->ahead;
    entry.behind = *status->behind;
  } else {
    read_upstream_by_calls(entry, git, repo_path);
  }

  ChangesRead read;
  if (status) {
    read.changes = visible_changes(status->v1_records, workspace.ignored_patterns);
  } else {
    // Reading the changes runs no network command: no proxy.
    read = read_changes(repo_path, Workspace{.scan_root = workspace.scan_root,
                                             .ignored_patterns = workspace.ignored_patterns,
                                             .run_git = git,
                                             .git_proxy = {}});
  }
  const std::vector<ChangeEntry>& changes = read.changes;
  for (const ChangeEntry& change : changes) {
    if (change.staged) ++entry.staged;
    if (change.unstaged && !change.untracked) ++entry.modified;
    if (change.untracked) ++entry.untracked;
    if (change.conflicted) ++entry.conflicted;
  }
  // Read from Git's folder, so it costs no process.
  entry.operation = operation_in_progress(repo_path);
  entry.clean = changes.empty();

  entry.action_state =
      action_state_for(ChangeCounts{entry.staged, entry.modified, entry.untracked, entry.ahead, entry.behind});
  if (read.failure) {
    entry.read_error = read.failure;
  } else if (timed_out) {
    entry.read_error = timed_out->err;
  }
  return entry;
}

int status_rank(const RepositoryEntry& entry) {
  if (!entry.is_git) return 5;
  switch (entry.action_state) {
    case ActionState::modify: return 0;
    case ActionState::commit: return 1;
    case ActionState::push: return 2;
    case ActionState::pull: return 3;
    case ActionState::clean: return 4;
  }
  return 4;
}

std::tuple<int, long long, std::string> repository_sort_key(const RepositoryEntry& entry) {
  int rank = status_rank(entry);
  if (entry.is_git && (entry.operation || entry.conflicted > 0)) {
    rank = -1;
  } else if (entry.is_git && entry.read_error) {
    rank = 0;  // with the changes to stage
  }
  return {rank, -entry.last_updated.value_or(0), text::to_lower(entry.relative_path)};
}

std::vector<RepositoryEntry> list_scan_entries(const Workspace& workspace, const ProjectMetadataStore& metadata,
                                               unsigned workers,
                                               const std::function<void(const RepositoryEntry&)>& on_entry) {
  // Each repository is summarised as soon as discovery finds it, on the thread that found it.
  std::mutex mutex;
  std::map<std::string, RepositoryEntry> summaries;
  const std::vector<std::string> repos = discover_git_repos(workspace, workers, [&](const std::string& repo) {
    RepositoryEntry entry = get_repo_status(repo, true, workspace, metadata);
    std::lock_guard lock(mutex);
    if (on_entry) on_entry(entry);
    summaries.emplace(repo, std::move(entry));
  });
  std::vector<RepositoryEntry> entries;
  entries.reserve(repos.size());
  for (const std::string& repo : repos) entries.push_back(std::move(summaries.at(repo)));

  const std::set<std::string> repo_set(repos.begin(), repos.end());
  const std::string root = paths::to_utf8(paths::canonical(paths::from_utf8(workspace.scan_root)));
  if (const auto items = file_system::list_folder(paths::from_utf8(root))) {
    // File-system order, as the folder lists its entries.
    for (const auto& [name, kind] : *items) {
      if (kind == file_system::EntryKind::vanished) break;
      if (kind != file_system::EntryKind::directory) continue;
      const std::string folder = paths::to_utf8(paths::from_utf8(root) / paths::from_utf8(name));
      if (repo_set.count(paths::to_utf8(paths::canonical(paths::from_utf8(folder))))) continue;
      entries.push_back(get_repo_status(folder, false, workspace, metadata));
      if (on_entry) on_entry(entries.back());
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const RepositoryEntry& a, const RepositoryEntry& b) {
    return repository_sort_key(a) < repository_sort_key(b);
  });
  return entries;
}
