// How a repository's summary is read: the choice the list makes, kept apart so that a test can
// compare the two ways.
#pragma once

#include "repo/status.h"

// `combined`: the branch, upstream, counts and changes from one `git status --porcelain=v2
// --branch`, the remotes from one configuration read and the last commit's time from its loose
// object, each falling back to `separate` where that answer is missing or could differ. `separate`: one call per fact (symbolic-ref, rev-parse,
// remote, config, rev-list, status), as every Git version has them.
enum class StatusReads { combined, separate };

RepositoryEntry get_repo_status_read(const std::string& repo_path, std::optional<bool> is_git,
                                     const Workspace& workspace, const ProjectMetadataStore& metadata,
                                     StatusReads reads);
