// Reading repositories: the list of the scan root and one repository's history.
#include "app/repo_ids.h"
#include "app/service.h"
#include "app/status.h"
#include "base/parallel.h"
#include "base/shared_run.h"
#include "base/paths.h"
#include "git/commit_history.h"

void add_repository_list_route(RouteTable& routes, Service& service) {
  // Lists asked for while one is being made share the next one: the work stays bounded however
  // many callers there are, and each reply still reads Git after its request arrived. The
  // settings are taken when that list starts, after every request that shares it.
  auto shared = std::make_shared<SharedRun<HttpReply>>();
  routes.add("GET", "/api/repos", "list_repos", [&service, shared](const HttpRequest&) {
    if (!service.git_executable()) return HttpReply::error(500, "未找到 Git，请先安装 Git 后再重试");
    return *shared->get([&service] {
      const Workspace workspace = service.workspace();
      std::vector<RepositoryEntry> entries;
      try {
        entries = list_scan_entries(workspace, service.metadata(), default_worker_count());
      } catch (const std::filesystem::filesystem_error& e) {
        return HttpReply::error(500, paths::error_text(e));
      } catch (const std::system_error& e) {
        return HttpReply::error(500, e.code().message());
      }
      Json repos = Json::array();
      long long git_total = 0;
      for (const RepositoryEntry& entry : entries) {
        repos.push_back(to_json(entry));
        if (entry.is_git) ++git_total;
      }
      Json reply = Json::object();
      reply["repos"] = std::move(repos);
      reply["total"] = entries.size();
      reply["git_total"] = git_total;
      return HttpReply::json(reply);
    });
  });
}

void add_history_route(RouteTable& routes, Service& service) {
  routes.add_repo("GET", "/history", "history", [&service](const HttpRequest& request) {
    const Workspace workspace = service.workspace();
    const std::optional<std::string> repo = resolve_repo(workspace, request.repo_id);
    if (!repo) return HttpReply::error(404, REPO_NOT_FOUND);
    const long long limit = parse_history_limit(request.query_param("limit"));
    return HttpReply::json(get_commit_history(*repo, workspace.run_git, limit));
  });
}
