/*
 * Wraps a handler so that one settings snapshot serves both the id's resolution and the handler's
 * work.
 */
#include "repo/repo_route.h"

#include "repo/repo_ids.h"

void add_repo_route(RouteTable& routes, const RepoRouteContext& context, const std::string& method,
                    const std::string& suffix, const std::string& name, RepoHandler handler) {
  routes.add_repo(method, suffix, name, [context, handler = std::move(handler)](const HttpRequest& http) {
    const std::shared_ptr<const Workspace> workspace = context.workspace();
    const std::optional<std::string> repo = resolve_repo(*workspace, http.repo_id);
    if (!repo) return HttpReply::error(404, REPO_NOT_FOUND);
    // RepoRequest only refers to these locals and the request, so a handler must not keep it after
    // returning.
    return handler(RepoRequest{http, *workspace, *repo});
  });
}
