// The remotes of a repository read from its configuration files, without starting Git, where
// that is certain to say what one `git config -z --get-regexp ^remote\.` would (remote_config.h).
// Any doubt is answered with nullopt, and the caller asks Git.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/remote_config.h"

// What Git reads before a repository's own files, and whether its environment redirects it.
struct GitConfigEnvironment {
  // The system's and the user's files, in Git's order: /etc/gitconfig, $XDG_CONFIG_HOME/git/config
  // (else ~/.config/git/config), ~/.gitconfig.
  std::vector<std::filesystem::path> outer_files;
  // A GIT_CONFIG* variable (other files or settings given on the side; GIT_CONFIG_NOSYSTEM,
  // which only leaves a file out, aside), GIT_DIR or GIT_COMMON_DIR (another repository) is set.
  bool redirected = false;
  // GIT_WORK_TREE or GIT_OBJECT_DIRECTORY is set: the working tree or the objects are elsewhere,
  // which changes no setting but where Git finds a repository's top.
  bool relocated = false;
  // GIT_REPLACE_REF_BASE is set: objects are replaced from references Git looks for elsewhere.
  bool replacements_elsewhere = false;
};

// From NAME=VALUE entries, as a git child of this program inherits them.
GitConfigEnvironment git_config_environment(const std::vector<std::string>& environment);
// This process's, read once.
const GitConfigEnvironment& own_git_config_environment();

// The common Git folder's `config`, then the worktree's `config.worktree` where
// extensions.worktreeConfig is on. nullopt (ask Git) when the environment redirects Git; when a
// system or user file defines a remote, includes another file or can't be read (checked once per
// change of the file); when the repository's files include others, use the old `[remote.name]`
// form, set a repository extension other than worktreeConfig or a format version other than 0
// and 1; or when anything can't be read or parsed.
std::optional<RemoteConfig> read_remote_config_files(const std::string& repo_path, const GitConfigEnvironment& environment);
