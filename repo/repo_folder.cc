#include "repo/repo_folder.h"

#include <filesystem>

#include "repo/discovery.h"
#include "repo/repo_ids.h"
#include "base/paths.h"

std::string checked_repo_folder(const Workspace& workspace, const std::string& target) {
  if (target.empty() || target.find('\0') != std::string::npos) throw RepoFolderError("仓库路径无效");
  const std::filesystem::path root = paths::canonical(workspace.scan_root);
  std::filesystem::path candidate;
  if (target.front() == '/') {
    candidate = target;
  } else if (target == ROOT_REPOSITORY_ID) {
    candidate = root;
  } else {
    candidate = root / target;
  }
  // Canonical first: a link inside the scan root that leads out of it is judged by where it leads.
  candidate = paths::canonical(candidate);
  if (!paths::is_within(root, candidate)) throw RepoFolderError("只能打开扫描目录中的仓库");
  if (!is_git_repo(candidate.string(), workspace.run_git)) throw RepoFolderError("这个文件夹不是 Git 仓库");
  return candidate.string();
}
