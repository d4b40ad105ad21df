// The recent commits of a repository's current branch, and where the local branch and origin's
// copy of it stand.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_file.h"
#include "git/git_network.h"

inline constexpr long long DEFAULT_HISTORY_LIMIT = 50;
inline constexpr long long MIN_HISTORY_LIMIT = 1;
inline constexpr long long MAX_HISTORY_LIMIT = 200;

// {"local_hash", "remote_hash", "commits"}; `limit` is clamped to 1..200. A failing git call
// leaves a hash null or the list empty; nothing is thrown for it.
Json get_commit_history(const std::string& repo_path, const RunGit& run_git, long long limit = DEFAULT_HISTORY_LIMIT);

// Records of `git log --format=format:%H%x1f%s%x1f%b%x1f%ct%x1f%an%x1e`, in the output's order.
// A commit that does not split into exactly five fields is left out.
std::vector<Json> _parse_commits(std::string_view output);

// The `limit` query parameter: a decimal whole number with optional sign and surrounding white
// space; DEFAULT_HISTORY_LIMIT when absent or unreadable. Not clamped (get_commit_history does).
long long parse_history_limit(const std::optional<std::string>& raw);
