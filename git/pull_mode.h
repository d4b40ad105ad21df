// How a pull joins the remote's commits to local ones when both sides have new commits: as the
// user's Git settings say, by a merge, or by replaying the local commits on top (a rebase).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class PullMode { configured, merge, rebase };

// "merge" or "rebase"; nullopt for any other name.
std::optional<PullMode> pull_mode_named(std::string_view name);

// `git pull`, `git pull --no-rebase` or `git pull --rebase`.
std::vector<std::string> pull_args(PullMode mode);
