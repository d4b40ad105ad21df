// Which folder the window may show in the file manager or open a terminal in: only the top folder
// of a Git repository under the current scan root, found the way repository endpoints find it.
// Which file it may hand to the system's handler: a file inside such a repository.
#pragma once

#include <string>

#include "repo/workspace.h"
#include "base/user_error.h"

// A folder the window must not open; the message is for the user.
class RepoFolderError : public UserError {
 public:
  explicit RepoFolderError(const std::string& message) : UserError(message) {}
};

// `target` is a repository id (as in the list) or an absolute path. Returns the canonical folder,
// or throws RepoFolderError: "仓库路径无效" for an empty or malformed value, "只能打开扫描目录中的仓库"
// for anything that lies (or, through a symbolic link, leads) outside the scan root, and
// "这个文件夹不是 Git 仓库" for a folder inside it that is not a repository's top folder.
std::string checked_repo_folder(const Workspace& workspace, const std::string& target);

// The file `relative` of the repository `target` names (checked_repo_folder), for the system's
// handler to open. Returns its canonical path, or throws RepoFolderError (after the folder's own
// refusals): "文件路径无效" for an empty or malformed path, "只能打开仓库中的文件" for one that lies
// (or, through a symbolic link, leads) outside the repository or into its Git folder, and
// "文件不存在或不是普通文件" for anything but an existing regular file.
std::string checked_repo_file(const Workspace& workspace, const std::string& target, const std::string& relative);
