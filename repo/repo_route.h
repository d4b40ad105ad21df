// The routes of one repository, "/api/repo/<id>/…": the id is resolved once, here, and the handler
// receives the repository itself.
#pragma once

#include <functional>
#include <string>

#include "repo/repo_routes.h"

// A request to one repository, its id already resolved inside the scan root.
struct RepoRequest {
  const HttpRequest& http;
  const Workspace& workspace;  // the request's settings snapshot
  const std::string& path;     // the repository's canonical folder
};
using RepoHandler = std::function<HttpReply(const RepoRequest& request)>;

// Registers "/api/repo/<id>" + suffix. An id that names no repository inside the scan root is
// answered 404 with REPO_NOT_FOUND before the handler runs.
void add_repo_route(RouteTable& routes, const RepoRouteContext& context, const std::string& method,
                    const std::string& suffix, const std::string& name, RepoHandler handler);
