// Bringing remote state in: fetching one repository or all of them, and fast-forwarding every
// repository that only lacks the remote's new commits.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "repo/status.h"
#include "repo/workspace.h"

// Git failed: the words the user reads, and the part of Git's own text shown with them.
struct GitFailure {
  std::string message;
  std::string git_text;
};

// What Git said, as the page shows it: standard output, then standard error on lines of their
// own. Git writes progress and ref updates to standard error, and what a merge did (a CONFLICT
// line among them) to standard output.
std::string git_output(const GitResult& result);

// The network commands the page starts.
enum class NetworkAction { push, pull, fetch };

// The failure of `action` in `repo_path`: its cause worded for the user and logged with the folder.
GitFailure network_failure(const Workspace& workspace, const std::string& repo_path, NetworkAction action,
                           const GitResult& result, std::string git_text);

// One repository's result: `output` on success, else its failure (Git's text: standard error).
struct RemoteOutcome {
  std::string id;
  std::string output;
  std::optional<GitFailure> failure;
};

// `git fetch --prune` through the runner, which adds the configured proxy.
RemoteOutcome fetch_repository(const Workspace& workspace, const std::string& repo_path);

// When Git last wrote the result of a fetch (the time of its FETCH_HEAD), Unix seconds; nullopt
// when this repository was never fetched.
std::optional<long long> last_fetch_time(const Workspace& workspace, const std::string& repo_path);

// Behind its upstream with nothing to commit and nothing of its own: `git pull --ff-only` can
// only move it forward.
bool can_fast_forward(const RepositoryEntry& entry);

// Why a repository behind its upstream is not fast-forwarded, in the user's words; nullopt when
// it can be (or is not behind, so there is nothing to skip).
std::optional<std::string> pull_skip_reason(const RepositoryEntry& entry);

struct SkippedPull {
  std::string id;
  std::string reason;
};

struct PullAllResult {
  std::vector<RemoteOutcome> results;  // one per repository pulled (or found changed just before)
  std::vector<SkippedPull> skipped;    // behind, but left alone, in list order
};

// Fast-forwards every repository of `entries` that can_fast_forward, each read again just before
// its pull; the others are left alone, those behind named with pull_skip_reason. The bounds of
// run_remote_batch apply.
PullAllResult pull_behind_repositories(const Workspace& workspace, const ProjectMetadataStore& metadata,
                                       const std::vector<RepositoryEntry>& entries);

// "Fetch everything": one run at a time over every repository of the list, in the background,
// its progress readable and its end requestable at any moment.
class FetchAllJob {
 public:
  ~FetchAllJob();
  // Starts a run over `entries` (the Git repositories among them) unless one is running; either
  // way answers the progress.
  Json start(const Workspace& workspace, const std::vector<RepositoryEntry>& entries);
  // No further fetch starts; those under way end on their own.
  Json cancel();
  // {running, cancelled, total, done, failed: [{id, error, details}]}
  Json progress() const;

 private:
  Json progress_locked() const;
  mutable std::mutex mutex_;
  std::thread thread_;
  bool running_ = false;
  bool cancelled_ = false;
  size_t total_ = 0;
  size_t done_ = 0;
  std::vector<RemoteOutcome> failed_;
};
