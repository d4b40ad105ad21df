// The proxy that Git's network commands go through: which addresses the user may give, and
// whether any proxy is in effect.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "git/git_network.h"

extern const std::vector<std::string> PROXY_SCHEMES;

// "" for an empty text; otherwise "scheme://host:port" without a final "/". Refuses with
// InvalidValueError carrying the user's message.
std::string normalize_git_proxy(std::string_view value);

// Whether Git's network commands in `repo_path` go through a proxy: the settings' proxy
// (`settings_proxy`), Git's own configuration there (http.proxy, https.proxy or one for an
// address, http.<url>.proxy) or the proxy variables of this program's environment, which Git
// passes on to libcurl. Decides only how a failed connection is worded.
bool git_proxy_in_effect(const RunGit& run_git, const std::string& repo_path, std::string_view settings_proxy);
