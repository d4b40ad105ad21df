// Fetching one repository or every one, and fast-forwarding those that are only behind.
#include "repo/discovery.h"
#include "repo/remote_sync.h"
#include "repo/repo_json.h"
#include "repo/repo_route.h"
#include "repo/repo_routes.h"
#include "base/parallel.h"
#include "metadata/repository_metadata.h"

namespace {

Json last_fetch_json(const Workspace& workspace, const std::string& repo) {
  const std::optional<long long> time = last_fetch_time(workspace, repo);
  return time ? Json(*time) : Json();
}

}  // namespace

void add_fetch_routes(RouteTable& routes, const RepoRouteContext& context) {
  add_repo_route(routes, context, "POST", "/fetch", "fetch", [](const RepoRequest& repo) {
    const RemoteOutcome outcome = fetch_repository(repo.workspace, repo.path);
    if (outcome.failure) return HttpReply::json(to_json(*outcome.failure, "details"), 500);
    return HttpReply::json(Json{
        {"success", true}, {"output", outcome.output}, {"last_fetch", last_fetch_json(repo.workspace, repo.path)}});
  });
  add_repo_route(routes, context, "GET", "/fetch", "last_fetch", [](const RepoRequest& repo) {
    return HttpReply::json(Json{{"last_fetch", last_fetch_json(repo.workspace, repo.path)}});
  });

  auto job = std::make_shared<FetchAllJob>();
  routes.add("POST", "/api/fetch-all", "fetch_all", [context, job](const HttpRequest&) {
    const Workspace workspace = *context.workspace();
    // Only the folders are looked for here, not their status: the run and its total show at once.
    return HttpReply::json(to_json(job->start(workspace, discover_git_repos(workspace, default_worker_count()))));
  });
  routes.add("GET", "/api/fetch-all", "fetch_all_progress", [job](const HttpRequest&) {
    return HttpReply::json(to_json(job->progress()));
  });
  routes.add("POST", "/api/fetch-all/cancel", "fetch_all_cancel", [job](const HttpRequest&) {
    return HttpReply::json(to_json(job->cancel()));
  });

  // What the page needs to run the automatic fetch while it is open: only this setting, so that
  // reading it never touches the credential store as the whole configuration does.
  routes.add("GET", "/api/auto-fetch", "auto_fetch", [context](const HttpRequest&) {
    return HttpReply::json(Json{{"auto_fetch_minutes", context.auto_fetch_minutes()}});
  });

  routes.add("POST", "/api/pull-all", "pull_all", [context](const HttpRequest&) {
    const Workspace workspace = *context.workspace();
    const std::vector<RepositoryEntry> entries =
        list_scan_entries(workspace, *context.metadata, default_worker_count());
    return HttpReply::json(to_json(pull_behind_repositories(workspace, *context.metadata, entries)));
  });
}
