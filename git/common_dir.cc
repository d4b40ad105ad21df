/*
 * Finds a working tree's Git folder, follows its `commondir` file if there is one, and returns the
 * canonical result, so that two working trees of one repository give the same path.
 */
#include "git/common_dir.h"

#include <system_error>

#include "base/paths.h"
#include "base/utf8_path.h"
#include "git/repo_operation.h"

std::optional<GitCommonDir> git_common_dir_of(const std::string& repo_path) {
  const std::optional<std::filesystem::path> git_dir = git_dir_of(repo_path);
  if (!git_dir) return std::nullopt;
  std::filesystem::path common = *git_dir;
  bool linked = false;
  if (const std::optional<std::string> content = paths::read_file(*git_dir / "commondir")) {
    std::string line = content->substr(0, content->find_first_of("\r\n"));
    if (line.empty()) return std::nullopt;
    const std::filesystem::path target = paths::from_utf8(line);
    // A relative target counts from the Git folder, not the process's directory: "../.." in
    // .git/worktrees/x gives .git.
    common = target.is_absolute() ? target : *git_dir / target;
    linked = true;
  }
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(common, error);
  if (error) return std::nullopt;
  // A `commondir` pointing back at its own folder is no linked worktree.
  if (linked && canonical == std::filesystem::canonical(*git_dir, error)) linked = false;
  return GitCommonDir{std::move(canonical), linked};
}
