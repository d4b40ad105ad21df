// The HTTP face of the project metadata store: read and replace the stage list, set one
// repository's stage and description.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "http/router.h"
#include "metadata/repository_metadata.h"

// `resolve_repo` turns a repository id into the folder of a Git repository inside the scan root,
// or nothing. `store` and whatever `resolve_repo` captures must outlive `routes`.
void add_project_metadata_routes(RouteTable& routes, ProjectMetadataStore& store,
                                 std::function<std::optional<std::string>(const std::string& repo_id)> resolve_repo);
