// Which Git repository a working tree belongs to. A linked worktree (`git worktree add`) has a
// `.git` file pointing into the main repository's `.git/worktrees/<name>`, whose `commondir` names
// the Git folder it shares with the main working tree; both are one repository.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

struct GitCommonDir {
  std::filesystem::path path;  // canonical
  bool linked_worktree = false;
};

// Read from the files alone, no process started; nullopt when they can't be read.
std::optional<GitCommonDir> git_common_dir_of(const std::string& repo_path);
