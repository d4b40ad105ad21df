// Repository ids: the path of a repository relative to the scan root, as it travels in URLs, and
// its resolution back to a repository folder inside the scan root.
#pragma once

#include <optional>
#include <string>

#include "repo/workspace.h"

inline constexpr const char* ROOT_REPOSITORY_ID = "__scan_root__";
// What every repository endpoint answers (404) when its id resolves to nothing.
inline constexpr const char* REPO_NOT_FOUND = "找不到 Git 仓库";

std::string repo_id_for(const std::string& path, const std::string& scan_root);
// The canonical folder of a Git repository inside the scan root, or nullopt.
std::optional<std::string> resolve_repo(const Workspace& workspace, const std::string& repo_id);
