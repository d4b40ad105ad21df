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

namespace {

// One line of the streamed list: a JSON value and a line feed.
std::string ndjson_line(const Json& value) { return json_file::dump_compact(value) + "\n"; }

// The list as it is made, one line per entry as soon as that entry is summarised, for a page that
// shows the first repositories before the scan has ended: {"entry": …} in the order the scan
// finishes them, then {"done": true, "order": [ids in the list's order], "total", "git_total"},
// the same order and counts as GET /api/repos answers. A failure of the file system ends the
// stream with {"error": message}. Each request makes its own scan.
ReplyStream stream_scan_entries(Workspace workspace, Service& service) {
  return [workspace = std::move(workspace), &service](const ReplyWriter& write) {
    const auto entry_written = [&write](const RepositoryEntry& entry) {
      Json line = Json::object();
      line["entry"] = to_json(entry);
      write(ndjson_line(line));
    };
    std::vector<RepositoryEntry> entries;
    try {
      entries = list_scan_entries(workspace, service.metadata(), default_worker_count(), entry_written);
    } catch (const std::filesystem::filesystem_error& e) {
      write(ndjson_line(Json{{"error", paths::error_text(e)}}));
      return;
    } catch (const std::system_error& e) {
      write(ndjson_line(Json{{"error", e.code().message()}}));
      return;
    }
    Json order = Json::array();
    long long git_total = 0;
    for (const RepositoryEntry& entry : entries) {
      order.push_back(entry.id);
      if (entry.is_git) ++git_total;
    }
    Json last = Json::object();
    last["done"] = true;
    last["order"] = std::move(order);
    last["total"] = entries.size();
    last["git_total"] = git_total;
    write(ndjson_line(last));
  };
}

}  // namespace

void add_repository_stream_route(RouteTable& routes, Service& service) {
  routes.add("GET", "/api/repos/stream", "list_repos_stream", [&service](const HttpRequest&) {
    if (!service.git_executable()) return HttpReply::error(500, "未找到 Git，请先安装 Git 后再重试");
    return HttpReply::streamed("application/x-ndjson", stream_scan_entries(service.workspace(), service));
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
