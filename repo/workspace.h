// What the repository functions need of the current settings and of the service, taken once per
// request so that one request always works with one set of settings.
#pragma once

#include <string>
#include <vector>

#include "git/git_network.h"

struct Workspace {
  std::string scan_root;                      // canonical
  std::vector<std::string> ignored_patterns;  // the exclusion patterns
  RunGit run_git;
  std::string git_proxy;  // the settings' proxy, which run_git gives Git's network commands
};
