// Finding the Git repositories below the scan root, naming them by repository ids that travel in
// URLs, and resolving ids back to folders inside the scan root.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/workspace.h"

inline constexpr const char* ROOT_REPOSITORY_ID = "__scan_root__";
// What every repository endpoint answers (404) when its id resolves to nothing.
inline constexpr const char* REPO_NOT_FOUND = "找不到 Git 仓库";
extern const std::vector<std::string> EXCLUDED_SCAN_DIRS;

bool is_git_repo(const std::string& path, const RunGit& run_git);

// Canonical repository folders in the order of a depth-first walk with sub-folders in code-point
// order. Folders are examined in parallel on up to `workers` threads; `on_found` (optional) runs
// for each repository on the thread that found it, so callers can start work on it at once.
std::vector<std::string> discover_git_repos(const Workspace& workspace, unsigned workers = 1,
                                            const std::function<void(const std::string&)>& on_found = {});

std::string repo_id_for(const std::string& path, const std::string& scan_root);
std::optional<std::string> resolve_repo(const Workspace& workspace, const std::string& repo_id);

// True when the file name or the whole path matches one of the patterns.
bool is_scanner_ignored(const std::string& path, const std::vector<std::string>& patterns);
// Shell-style match over characters: "*" and "?" also match "/", "[!...]" negates, an unclosed
// "[" stands for itself.
bool wildcard_match(std::u32string_view pattern, std::u32string_view text);

// Sub-folders of `folder` that discovery may enter: not excluded by name, not symbolic links.
// nullopt when the folder can't be listed. `has_git_entry` tells whether ".git" is there as a
// folder or a regular file.
struct FolderListing {
  std::vector<std::string> sub_folders;  // names, sorted by code point
  bool has_git_entry = false;
};
std::optional<FolderListing> list_folder(const std::filesystem::path& folder);

// The number of worker threads for work spread over repositories: about the cores, 2 to 8.
unsigned default_worker_count();
// Runs fn(0..count-1) on up to `workers` threads and waits for all of them.
void parallel_for(size_t count, unsigned workers, const std::function<void(size_t)>& fn);
