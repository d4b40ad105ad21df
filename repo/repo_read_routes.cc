// Reading repositories: the list of the scan root and one repository's history.
#include "repo/repo_route.h"
#include "repo/repo_routes.h"
#include "repo/repo_json.h"
#include "repo/status.h"
#include "base/parallel.h"
#include "base/shared_feed.h"
#include "base/paths.h"
#include "metadata/repository_metadata.h"
#include "git/commit_history.h"

namespace {

// One line of the streamed list: a JSON value and a line feed.
std::string ndjson_line(const Json& value) { return json_file::dump_compact(value) + "\n"; }

// How one scan of the scan root ends, in the two forms that read it: the reply of GET /api/repos
// and the last line of the streamed list.
struct ScanOutcome {
  HttpReply list_reply;
  std::string last_line;
};

ScanOutcome scan_failure(const std::string& message) {
  return ScanOutcome{HttpReply::error(500, message), ndjson_line(Json{{"error", message}})};
}

// One scan, publishing {"entry": …} as soon as each entry is summarised, in the order the scan
// finishes them. The last line is {"done": true, "order": [ids in the list's order], "total",
// "git_total"}, the order and counts of the list; a failure of the file system ends the stream
// with {"error": message} instead.
ScanOutcome scan_repositories(const Workspace& workspace, const ProjectMetadataStore& metadata,
                              const std::function<void(std::string line)>& publish) {
  const auto entry_found = [&publish](const RepositoryEntry& entry) {
    Json line = Json::object();
    line["entry"] = to_json(entry);
    publish(ndjson_line(line));
  };
  std::vector<RepositoryEntry> entries;
  try {
    entries = list_scan_entries(workspace, metadata, default_worker_count(), entry_found);
  } catch (const std::filesystem::filesystem_error& e) {
    return scan_failure(paths::error_text(e));
  } catch (const std::system_error& e) {
    return scan_failure(e.code().message());
  }
  Json repos = Json::array();
  Json order = Json::array();
  long long git_total = 0;
  for (const RepositoryEntry& entry : entries) {
    repos.push_back(to_json(entry));
    order.push_back(entry.id);
    if (entry.is_git) ++git_total;
  }
  Json list = Json::object();
  list["repos"] = std::move(repos);
  list["total"] = entries.size();
  list["git_total"] = git_total;
  Json last = Json::object();
  last["done"] = true;
  last["order"] = std::move(order);
  last["total"] = entries.size();
  last["git_total"] = git_total;
  return ScanOutcome{HttpReply::json(list), ndjson_line(last)};
}

// A scan that joins the one under way may read a repository up to this long before its request.
constexpr std::chrono::seconds STREAM_JOIN_WINDOW{1};

}  // namespace

void add_repository_list_routes(RouteTable& routes, const RepoRouteContext& context) {
  // The list and the streamed list share their scans, so the work stays bounded however many
  // callers there are: one scan under way and one waiting, which everyone who asks meanwhile
  // shares. A list always reads Git after its request arrived; a stream may join a scan that
  // began up to STREAM_JOIN_WINDOW earlier with the same settings, replaying the lines already
  // sent. The settings are taken when a scan starts, after every request that waits for it.
  using Settings = std::shared_ptr<const Workspace>;
  using Scans = SharedFeed<Settings, ScanOutcome>;
  auto scans = std::make_shared<Scans>(context.workspace, STREAM_JOIN_WINDOW);
  const Scans::Work scan = [context](const Settings& settings, const Scans::Publish& publish) {
    return scan_repositories(*settings, *context.metadata, publish);
  };

  routes.add("GET", "/api/repos", "list_repos", [context, scans, scan](const HttpRequest&) {
    if (!context.git_found) return HttpReply::error(500, "未找到 Git，请先安装 Git 后再重试");
    return scans->read_next(scan)->list_reply;
  });

  routes.add("GET", "/api/repos/stream", "list_repos_stream", [context, scans, scan](const HttpRequest&) {
    if (!context.git_found) return HttpReply::error(500, "未找到 Git，请先安装 Git 后再重试");
    Settings settings = context.workspace();
    return HttpReply::streamed("application/x-ndjson", [scans, scan, settings](const ReplyWriter& write) {
      try {
        const std::shared_ptr<const ScanOutcome> outcome =
            scans->read_recent(settings, scan, [&write](const std::string& line) { return write(line); });
        if (outcome) write(outcome->last_line);
      } catch (const std::exception&) {
        // Ends without the last line: the page reads the plain list instead.
      }
    });
  });
}

void add_history_route(RouteTable& routes, const RepoRouteContext& context) {
  add_repo_route(routes, context, "GET", "/history", "history", [](const RepoRequest& repo) {
    const long long limit = parse_history_limit(repo.http.query_param("limit"));
    return HttpReply::json(to_json(get_commit_history(repo.path, repo.workspace.run_git, limit)));
  });
}
