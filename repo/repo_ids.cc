/*
 * Maps a repository folder to an id relative to the scan root, and an id back to a canonical
 * folder. Going back, the path is made canonical before containment is tested, so links and ".."
 * count by where they lead.
 */
#include "repo/repo_ids.h"

#include <filesystem>

#include "repo/discovery.h"
#include "base/paths.h"
#include "base/utf8_path.h"

std::string repo_id_for(const std::string& path, const std::string& scan_root) {
  const std::string relative = paths::to_utf8(paths::from_utf8(path).lexically_relative(paths::from_utf8(scan_root)));
  if (relative == "." || relative.empty()) return ROOT_REPOSITORY_ID;
  return relative;
}

std::optional<std::string> resolve_repo(const Workspace& workspace, const std::string& repo_id) {
  if (repo_id.empty() || repo_id.front() == '/' || repo_id.find('\0') != std::string::npos) return std::nullopt;
  const std::filesystem::path root = paths::canonical(paths::from_utf8(workspace.scan_root));
  std::string id = repo_id;
  // The reserved id means the root only if the root is a repository; otherwise it is looked up as
  // a folder of that name.
  if (id == "." || (id == ROOT_REPOSITORY_ID && is_git_repo(paths::to_utf8(root), workspace.run_git))) id = ".";
  const std::filesystem::path candidate = paths::canonical(root / paths::from_utf8(id));
  if (!paths::is_within(root, candidate)) return std::nullopt;
  if (!is_git_repo(paths::to_utf8(candidate), workspace.run_git)) return std::nullopt;
  return paths::to_utf8(candidate);
}
