// The words the user reads about the repositories, chosen here from the kinds and facts that the
// layers below report.
#pragma once

#include <string>
#include <string_view>

#include "git/git_network.h"
#include "repo/remote_sync.h"

// Why a repository could not be read: Git's own text, or for a folder Git refuses because it
// belongs to another user, what the user can do about it. `repo_path` names the folder when Git
// does not.
std::string read_failure_reason(const GitResult& result, const std::string& repo_path);

// The user's word for a network command ("推送", "拉取", "获取"), as the failure messages name it.
const char* network_action_word(NetworkAction action);

// Why a network command failed, from Git's standard error, in the user's words: only a push has
// the non-fast-forward wording. An unreachable remote is blamed on the proxy only when
// `proxy_in_effect` (git_proxy_in_effect); otherwise on the network. A server-side hook's refusal
// gives the remote's own lines.
std::string network_failure_message(NetworkAction action, std::string_view stderr_text, bool proxy_in_effect);
