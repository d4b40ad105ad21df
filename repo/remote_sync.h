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

// "Fetch everything": one run at a time over every repository under the scan root, in the
// background, its progress readable and its end requestable at any moment.
struct FetchAllProgress {
  bool running = false;
  bool cancelled = false;
  size_t total = 0;
  size_t done = 0;
  std::vector<std::string> active{};  // the repositories being fetched now, in the order their fetches began
  std::vector<RemoteOutcome> failed{};  // in the order they ended
};

class FetchAllJob {
 public:
  ~FetchAllJob();
  // Starts a run over `repo_paths` (repository folders, as discovery finds them) unless one is
  // running; either way answers the progress. The total is known at once: only the remotes'
  // addresses, needed to share the fetches out between hosts, are read in the background.
  FetchAllProgress start(const Workspace& workspace, std::vector<std::string> repo_paths);
  // No further fetch starts; those under way end on their own.
  FetchAllProgress cancel();
  FetchAllProgress progress() const;

 private:
  void run(const Workspace& workspace, const std::vector<std::string>& repo_paths);
  mutable std::mutex mutex_;
  std::thread thread_;
  FetchAllProgress progress_;
};
