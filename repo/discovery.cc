#include "repo/discovery.h"

#include <algorithm>
#include <mutex>

#include "base/file_system.h"
#include "base/parallel.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "git/read_failure.h"
#include "git/repository_top_files.h"

const std::vector<std::string> EXCLUDED_SCAN_DIRS = {".hg",   "build",  "target",      "__pycache__",
                                                     ".svn",  ".tox",   ".venv",       "dist",
                                                     "venv",  "node_modules", ".git"};

namespace {

bool is_excluded(const std::string& name) {
  return std::find(EXCLUDED_SCAN_DIRS.begin(), EXCLUDED_SCAN_DIRS.end(), name) != EXCLUDED_SCAN_DIRS.end();
}

// Depth-first order with sub-folders sorted by name is the order of the component lists.
bool walk_order(const std::string& a, const std::string& b) {
  const std::vector<std::string> ca = text::split(a, "/");
  const std::vector<std::string> cb = text::split(b, "/");
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

}  // namespace

std::optional<FolderListing> list_folder(const std::filesystem::path& folder) {
  using file_system::EntryKind;
  const auto entries = file_system::list_folder(folder);
  if (!entries) return std::nullopt;
  FolderListing listing;
  for (const auto& [name, kind] : *entries) {
    if (name == ".git") {
      if (kind == EntryKind::directory || kind == EntryKind::regular) {
        listing.has_git_entry = true;
      } else if (kind == EntryKind::symlink) {
        const auto target = file_system::target_status(folder / paths::from_utf8(name));
        listing.has_git_entry = target && (target->kind == EntryKind::directory || target->kind == EntryKind::regular);
      }
    }
    if (kind == EntryKind::directory && !is_excluded(name)) listing.sub_folders.push_back(name);
  }
  std::sort(listing.sub_folders.begin(), listing.sub_folders.end());
  return listing;
}

namespace {

// Called only for a folder with a ".git" entry of its own. A folder that Git refuses to read
// because it belongs to another user is taken as the top of its repository: Git won't say where
// the top is, and leaving it out would hide the repository without a word. Its summary then
// says why it can't be read. An ordinary ".git" folder says the same as Git without a process.
bool is_repository_top(const std::string& path, const RunGit& run_git) {
  if (is_repository_top_by_files(path, own_git_config_environment())) return true;
  const GitResult result = run_git(path, {"rev-parse", "--show-toplevel"});
  if (is_ownership_refusal(result)) return true;
  if (result.code != 0 || result.out.empty()) return false;
  return paths::canonical(paths::from_utf8(result.out)) == paths::canonical(paths::from_utf8(path));
}

}  // namespace

bool is_git_repo(const std::string& path, const RunGit& run_git) {
  if (path.find('\0') != std::string::npos || !paths::is_directory(paths::from_utf8(path))) return false;
  const std::filesystem::path git_entry = paths::from_utf8(path) / ".git";
  if (!paths::is_directory(git_entry) && !paths::is_regular_file(git_entry)) return false;
  return is_repository_top(path, run_git);
}

std::vector<std::string> discover_git_repos(const Workspace& workspace, unsigned workers,
                                            const std::function<void(const std::string&)>& on_found) {
  const std::string root = paths::to_utf8(paths::canonical(paths::from_utf8(workspace.scan_root)));
  if (is_git_repo(root, workspace.run_git)) {
    if (on_found) on_found(root);
    return {root};
  }
  std::vector<std::string> found;
  std::mutex found_mutex;
  std::optional<FolderListing> root_listing = list_folder(paths::from_utf8(root));
  if (!root_listing) return found;

  const std::string prefix = root == "/" ? "/" : root + "/";
  std::vector<std::string> level;
  for (const std::string& name : root_listing->sub_folders) level.push_back(prefix + name);
  // Level by level, each level's folders in parallel: a folder's test decides whether its
  // sub-folders are entered, so a level is complete before the next begins.
  while (!level.empty()) {
    std::vector<std::vector<std::string>> children(level.size());
    parallel_for(level.size(), workers, [&](size_t i) {
      const std::string& folder = level[i];
      const std::optional<FolderListing> listing = list_folder(paths::from_utf8(folder));
      if (!listing) return;
      if (listing->has_git_entry && is_repository_top(folder, workspace.run_git)) {
        if (on_found) on_found(folder);
        std::lock_guard lock(found_mutex);
        found.push_back(folder);
        return;
      }
      for (const std::string& name : listing->sub_folders) children[i].push_back(folder + "/" + name);
    });
    std::vector<std::string> next;
    for (auto& group : children) {
      for (auto& child : group) next.push_back(std::move(child));
    }
    level = std::move(next);
  }
  std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
    return walk_order(a.substr(prefix.size()), b.substr(prefix.size()));
  });
  return found;
}
