// A repository of the scan root as the account feature needs it: where it is, whether it is a
// Git repository, its remote and its project values. The service fills the list from its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct LocalRepository {
  std::string name;
  std::string relative_path;  // under the scan root
  std::string path;
  bool is_git = false;
  std::optional<std::string> remote_url;
  std::optional<std::string> remote_repo_name;
  std::string project_stage;  // a stage id, or empty
  std::string project_description;
};

// The repositories of the scan root, in list order (a full scan at each call).
using ListLocalRepositories = std::function<std::vector<LocalRepository>()>;
