/*
 * Runs Git's network commands through the workspace's runner and turns their results into outcomes
 * the page can show. Fetches and fast-forward pulls share run_remote_command, which words a
 * failure through network_failure. The batch pull sorts a repository list into those to move and
 * those to name as skipped, then hands one job per repository to run_remote_batch. FetchAllJob
 * does the same for fetches on its own thread, with progress_ guarded by mutex_ as the only state
 * that thread shares with callers.
 */
#include "repo/remote_sync.h"

#include "base/file_system.h"
#include "base/parallel.h"
#include "base/utf8_path.h"
#include "git/git_proxy.h"
#include "git/remote_batch.h"
#include "repo/repo_ids.h"
#include "repo/repo_json.h"
#include "repo/repo_log.h"
#include "repo/repo_messages.h"

std::string git_output(const GitResult& result) {
  if (result.out.empty() || result.err.empty()) return result.out + result.err;
  return result.out + "\n" + result.err;
}

// The cause is judged from standard error and the proxy in effect; `git_text` is only carried
// along, so each caller picks how much of Git's output goes with it.
GitFailure network_failure(const Workspace& workspace, const std::string& repo_path, NetworkAction action,
                           const GitResult& result, std::string git_text) {
  GitFailure failure{network_failure_message(action, result.err,
                                             git_proxy_in_effect(workspace.run_git, repo_path, workspace.git_proxy)),
                     std::move(git_text)};
  REPO_LOG.error(failure.message + "：" + repo_path);
  return failure;
}

namespace {

RemoteOutcome run_remote_command(const Workspace& workspace, const std::string& repo_path,
                                 const std::vector<std::string>& args, NetworkAction action) {
  RemoteOutcome outcome;
  outcome.id = repo_id_for(repo_path, workspace.scan_root);
  const GitResult result = workspace.run_git(repo_path, args);
  if (result.code == 0) {
    outcome.output = result.out + result.err;
  } else {
    outcome.failure = network_failure(workspace, repo_path, action, result, result.err);
  }
  return outcome;
}

// One host per entry, in the same order, because the batch job with index i works on entry i. An
// entry without a remote address still takes its place.
std::vector<std::string> hosts_of(const std::vector<RepositoryEntry>& entries) {
  std::vector<std::string> hosts;
  for (const RepositoryEntry& entry : entries) hosts.push_back(remote_host(entry.remote_url.value_or("")));
  return hosts;
}

}  // namespace

RemoteOutcome fetch_repository(const Workspace& workspace, const std::string& repo_path) {
  return run_remote_command(workspace, repo_path, {"fetch", "--prune"}, NetworkAction::fetch);
}

std::optional<long long> last_fetch_time(const Workspace& workspace, const std::string& repo_path) {
  // Git is asked for the location because in a linked worktree `.git` is a file, not the folder
  // that holds FETCH_HEAD.
  const GitResult where = workspace.run_git(repo_path, {"rev-parse", "--git-path", "FETCH_HEAD"});
  if (where.code != 0 || where.out.empty()) return std::nullopt;
  const std::filesystem::path file = paths::from_utf8(repo_path) / paths::from_utf8(where.out);  // relative or absolute
  const auto status = file_system::target_status(file);
  if (!status) return std::nullopt;
  return static_cast<long long>(status->modified_seconds);
}

// `clean` only counts when Git could read the changes.
bool can_fast_forward(const RepositoryEntry& entry) {
  return entry.is_git && entry.upstream && entry.behind > 0 && entry.ahead == 0 && entry.clean &&
         !entry.read_error && !entry.operation;
}

std::optional<std::string> pull_skip_reason(const RepositoryEntry& entry) {
  if (!entry.is_git || !entry.upstream || entry.behind <= 0 || can_fast_forward(entry)) return std::nullopt;
  // Tested before the counts, since a stopped merge or rebase usually leaves changed files too,
  // and advice to commit them would miss the cause.
  if (entry.operation) {
    const std::string& operation = *entry.operation;
    const char* noun = operation == "merge" ? "合并" : operation == "rebase" ? "变基" : operation == "cherry_pick" ? "拣选" : "还原";
    return std::string("有进行中的") + noun + "，请先完成或中止";
  }
  if (entry.ahead > 0) {
    return "本地与远端已分叉（本地有 " + std::to_string(entry.ahead) + " 个未推送的提交），需要手动合并或变基";
  }
  if (entry.staged > 0 || entry.modified > 0 || entry.conflicted > 0) return "有未提交的改动，请先提交后再拉取";
  if (entry.untracked > 0) return "有未跟踪的文件，请先提交或忽略后再拉取";
  // Reached when no count explains the refusal, for instance behind 2 and ahead 0 with all counts
  // 0, but `clean` false or `read_error` set.
  return "有未提交的改动，请先提交后再拉取";
}

PullAllResult pull_behind_repositories(const Workspace& workspace, const ProjectMetadataStore& metadata,
                                       const std::vector<RepositoryEntry>& entries) {
  PullAllResult result;
  std::vector<RepositoryEntry> behind;
  for (const RepositoryEntry& entry : entries) {
    if (can_fast_forward(entry)) {
      behind.push_back(entry);
    } else if (std::optional<std::string> reason = pull_skip_reason(entry)) {
      result.skipped.push_back(SkippedPull{entry.id, std::move(*reason)});
    }
  }
  // Sized before the batch starts: each job writes only its own slot, so no lock is needed and
  // results keep list order.
  std::vector<RemoteOutcome> outcomes(behind.size());
  run_remote_batch(
      hosts_of(behind),
      [&](size_t i) {
        // The list may be a moment old: a change made since then keeps the repository out.
        if (!can_fast_forward(get_repo_status(behind[i].path, true, workspace, metadata))) {
          outcomes[i].id = behind[i].id;
          outcomes[i].failure = GitFailure{"拉取已跳过：仓库在核对后有了改动或本地提交", ""};
          return;
        }
        outcomes[i] = run_remote_command(workspace, behind[i].path, {"pull", "--ff-only"}, NetworkAction::pull);
      },
      [] { return false; });
  result.results = std::move(outcomes);
  return result;
}

// The join must happen without mutex_ held, because run() takes it to finish. Destruction
// therefore waits for fetches already under way.
FetchAllJob::~FetchAllJob() {
  cancel();
  if (thread_.joinable()) thread_.join();
}

FetchAllProgress FetchAllJob::start(const Workspace& workspace, std::vector<std::string> repo_paths) {
  std::lock_guard lock(mutex_);
  if (progress_.running) return progress_;
  // Joining under the lock cannot deadlock: `running` turns false in run()'s last locked section.
  // Assigning over a joinable std::thread would terminate the program.
  if (thread_.joinable()) thread_.join();  // the previous run has ended
  progress_ = FetchAllProgress{.running = true, .total = repo_paths.size()};
  // The thread gets its own copy of the workspace, as the caller's may be gone before the run
  // ends. `total` was read above, before this move empties the list.
  thread_ = std::thread([this, workspace, repos = std::move(repo_paths)] { run(workspace, repos); });
  return progress_;
}

void FetchAllJob::run(const Workspace& workspace, const std::vector<std::string>& repo_paths) {
  std::vector<std::string> hosts(repo_paths.size());
  parallel_for(repo_paths.size(), default_worker_count(), [&](size_t i) {
    hosts[i] = remote_host(chosen_remote_url(workspace.run_git, repo_paths[i]).value_or(""));
  });
  run_remote_batch(
      hosts,
      [&](size_t i) {
        const std::string id = repo_id_for(repo_paths[i], workspace.scan_root);
        {
          std::lock_guard lock(mutex_);
          progress_.active.push_back(id);
        }
        // Fetched with the lock released, so progress() and cancel() answer while Git is working.
        RemoteOutcome outcome = fetch_repository(workspace, repo_paths[i]);
        std::lock_guard lock(mutex_);
        std::erase(progress_.active, id);
        // Failures count as done too; after a cancel, `done` can stay below `total`.
        ++progress_.done;
        if (outcome.failure) progress_.failed.push_back(std::move(outcome));
      },
      [this] {
        std::lock_guard lock(mutex_);
        return progress_.cancelled;
      });
  std::lock_guard lock(mutex_);
  progress_.running = false;
}

FetchAllProgress FetchAllJob::cancel() {
  std::lock_guard lock(mutex_);
  // A cancel after the run has ended leaves its result unmarked.
  if (progress_.running) progress_.cancelled = true;
  return progress_;
}

FetchAllProgress FetchAllJob::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}
