// A commit's time read from its loose object in Git's folder, without starting Git: what
// `git log -1 --format=%ct <commit>` prints. The list shows when each repository last changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "git/remote_config_files.h"

// The committer's time of `oid` (40 or 64 lowercase hexadecimal digits). nullopt (ask Git) unless
// the object is a loose commit that reads cleanly, with exactly one committer line of the plain
// form "committer <name> <<mail>> <seconds> <zone>", no signature Git could be told to show
// beside it (gpgsig, mergetag), no replacement references in the repository, and no variable of
// the environment that moves the repository, its objects or its replacements.
std::optional<int64_t> loose_commit_time(const std::string& repo_path, const std::string& oid,
                                         const GitConfigEnvironment& environment);

// The time in a commit object's text ("commit <size>\0<headers>\n\n<message>"), by the rules above.
std::optional<int64_t> commit_time_from_object(std::string_view object);
