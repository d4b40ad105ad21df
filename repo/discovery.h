// Finding the Git repositories below the scan root.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "repo/workspace.h"

extern const std::vector<std::string> EXCLUDED_SCAN_DIRS;

// Also true for a folder with its own ".git" that Git refuses to read because another user owns
// it: it is listed, and says why it can't be read.
bool is_git_repo(const std::string& path, const RunGit& run_git);

// Canonical repository folders in the order of a depth-first walk with sub-folders in code-point
// order. Folders are examined in parallel on up to `workers` threads; `on_found` (optional) runs
// for each repository on the thread that found it, so callers can start work on it at once.
std::vector<std::string> discover_git_repos(const Workspace& workspace, unsigned workers = 1,
                                            const std::function<void(const std::string&)>& on_found = {});

// Sub-folders of `folder` that discovery may enter: not excluded by name, not symbolic links.
// nullopt when the folder can't be listed. `has_git_entry` tells whether ".git" is there as a
// folder or a regular file.
struct FolderListing {
  std::vector<std::string> sub_folders;  // names, sorted by code point
  bool has_git_entry = false;
};
std::optional<FolderListing> list_folder(const std::filesystem::path& folder);

