// Whether references exist, read from the files Git keeps them in, without starting Git. Used
// only to tell when a short name that Git printed is one that every Git command would print the
// same way; any doubt is answered with nullopt and the caller asks Git.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The worktree's Git folder and the common one (the same folder outside linked worktrees);
// nullopt when they can't be told from the files.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> git_folders(const std::string& repo_path);

// The full names that a short name `name` stands for, in Git's order of trying them: name,
// refs/name, refs/tags/name, refs/heads/name, refs/remotes/name, refs/remotes/name/HEAD.
std::vector<std::string> ref_expansions(const std::string& name);

// How many of `refnames` exist as loose files (in the worktree's Git folder or the common one)
// or in packed-refs. Anything found in a ref's place that is not a folder counts as existing.
// nullopt when the references are not kept in files (reftable), when the Git folder can't be
// found from `repo_path`, or for a name that is not a plain relative path.
std::optional<size_t> count_existing_refs(const std::string& repo_path, const std::vector<std::string>& refnames);
