// Turning file paths that arrive from the page into paths inside a repository, refusing whatever
// would lead outside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Relative path with "/" separators, or nullopt. "" means refused too (a path of only "." and "/").
std::optional<std::string> normalize_repo_relative_path(std::string_view file_path);

struct RepoFile {
  std::string relative;  // as the caller wrote the names, separators normalised
  std::string full;      // canonical, links resolved; need not exist
};

// nullopt when the path is refused or leads outside the canonical repository folder.
std::optional<RepoFile> resolve_repo_file(const std::string& repo_path, std::string_view file_path);
