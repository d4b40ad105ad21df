// The proxy that Git's network commands go through: which addresses the user may give.
#pragma once

#include <string>
#include <vector>

#include "base/json_file.h"

extern const std::vector<std::string> PROXY_SCHEMES;

// "" for an empty text; otherwise "scheme://host:port" without a final "/". Refuses with
// InvalidValueError carrying the user's message.
std::string normalize_git_proxy(const Json& value);
