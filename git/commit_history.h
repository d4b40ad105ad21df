// The recent commits of a repository's current branch, and where the local branch and origin's
// copy of it stand.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/git_network.h"

inline constexpr long long DEFAULT_HISTORY_LIMIT = 50;
inline constexpr long long MIN_HISTORY_LIMIT = 1;
inline constexpr long long MAX_HISTORY_LIMIT = 200;

struct CommitRecord {
  std::string hash;
  std::string short_hash;  // the first seven characters, whatever Git's own abbreviation
  std::string subject;
  std::string message;      // the subject, then the body after an empty line when there is one
  long long timestamp = 0;  // committer time, Unix seconds; 0 when it can't be read
  std::string author;
  bool operator==(const CommitRecord&) const = default;
};

struct CommitHistory {
  std::optional<std::string> local_hash;   // what `git rev-parse HEAD` printed, when it printed anything
  std::optional<std::string> remote_hash;  // origin's copy of the current branch
  std::vector<CommitRecord> commits;       // newest first
};

// `limit` is clamped to 1..200. A failing git call leaves a hash absent or the list empty;
// nothing is thrown for it.
CommitHistory get_commit_history(const std::string& repo_path, const RunGit& run_git,
                                 long long limit = DEFAULT_HISTORY_LIMIT);

// Records of `git log --format=format:%H%x1f%s%x1f%b%x1f%ct%x1f%an%x1e`, in the output's order.
// A commit that does not split into exactly five fields is left out.
std::vector<CommitRecord> _parse_commits(std::string_view output);

// The `limit` query parameter: a decimal whole number with optional sign and surrounding white
// space; DEFAULT_HISTORY_LIMIT when absent or unreadable. Not clamped (get_commit_history does).
long long parse_history_limit(const std::optional<std::string>& raw);
