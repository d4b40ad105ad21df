#include "repo/repo_folder.h"

#include <filesystem>

#include "repo/discovery.h"
#include "repo/repo_ids.h"
#include "base/paths.h"
#include "base/repo_paths.h"
#include "base/utf8_path.h"

std::string checked_repo_folder(const Workspace& workspace, const std::string& target) {
  if (target.empty() || target.find('\0') != std::string::npos) throw RepoFolderError("仓库路径无效");
  const std::filesystem::path root = paths::canonical(paths::from_utf8(workspace.scan_root));
  std::filesystem::path candidate;
  if (target.front() == '/') {
    candidate = paths::from_utf8(target);
  } else if (target == ROOT_REPOSITORY_ID) {
    candidate = root;
  } else {
    candidate = root / paths::from_utf8(target);
  }
  // Canonical first: a link inside the scan root that leads out of it is judged by where it leads.
  candidate = paths::canonical(candidate);
  if (!paths::is_within(root, candidate)) throw RepoFolderError("只能打开扫描目录中的仓库");
  if (!is_git_repo(paths::to_utf8(candidate), workspace.run_git)) throw RepoFolderError("这个文件夹不是 Git 仓库");
  return paths::to_utf8(candidate);
}

std::string checked_repo_file(const Workspace& workspace, const std::string& target, const std::string& relative) {
  const std::string folder = checked_repo_folder(workspace, target);
  const std::optional<std::string> normal = normalize_repo_relative_path(relative);
  if (!normal || normal->empty()) throw RepoFolderError("文件路径无效");
  // Resolved with its links: one that leads out of the repository is judged by where it leads.
  const std::optional<RepoFile> file = resolve_repo_file(folder, relative);
  if (!file || paths::is_within(paths::from_utf8(folder) / ".git", paths::from_utf8(file->full))) {
    throw RepoFolderError("只能打开仓库中的文件");
  }
  if (!paths::is_regular_file(paths::from_utf8(file->full))) throw RepoFolderError("文件不存在或不是普通文件");
  return file->full;
}
