// The words the user reads about the repositories, chosen here from the kinds and facts that the
// layers below report.
#pragma once

#include <string>

#include "git/git_network.h"
#include "repo/remote_sync.h"

// Why a repository could not be read: Git's own text, or for a folder Git refuses because it
// belongs to another user, what the user can do about it. `repo_path` names the folder when Git
// does not.
std::string read_failure_reason(const GitResult& result, const std::string& repo_path);

// The user's word for a network command ("推送", "拉取", "获取"), as the failure messages name it.
const char* network_action_word(NetworkAction action);
