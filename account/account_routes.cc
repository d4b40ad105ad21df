/*
 * Registers the HTTP endpoints of the account feature and turns account failures into JSON error
 * replies. Status, login, logout and sync delegate to the session and sync code, and the callback
 * answers with an HTML page for the browser. Applying synced values is the longest path: scan
 * local repositories, map remote keys to paths, check the whole request, then write to the
 * metadata store one change at a time.
 */
#include "account/account_routes.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "account/account_error.h"
#include "account/account_sync.h"
#include "account/repository_manifest.h"
#include "base/text.h"
#include "http/request_body.h"

namespace {

// The caller picks the status, so an endpoint can pass on the one carried by the error or fix its
// own, while message and code reach the client unchanged.
HttpReply account_error(const AccountSyncError& e, const std::string& log_prefix, int status) {
  ACCOUNT_ROUTES_LOG.error(log_prefix + e.message());
  return HttpReply::error_with_code(status, e.message(), e.code());
}

// A change that passed the checks, with its key already resolved to one local path. Both values
// are known to be JSON strings by then.
struct QueuedChange {
  std::string path;
  Json stage;
  Json description;
};

std::string key_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : json_file::dump_compact(value);
}

// Every change is checked before any is applied; the first fault is the reply.
std::variant<std::vector<QueuedChange>, HttpReply> validate_changes(
    const Json& changes, const std::map<std::string, std::vector<std::string>>& paths, const Json& stages) {
  std::set<std::string> stage_ids;
  for (const Json& stage : stages) stage_ids.insert(stage.value("id", ""));
  std::vector<QueuedChange> queued;
  for (const Json& change : changes) {
    if (!change.is_object()) return HttpReply::error(400, "仓库资料变化格式不正确");
    // Absent fields get defaults, explicit nulls do not: a change without "stage" continues with
    // an empty string, while "stage": null fails the string check below and gives 400.
    const Json key = change.contains("repository_key") ? change["repository_key"] : Json();
    const Json stage = change.contains("stage") ? change["stage"] : Json("");
    const Json description = change.contains("description") ? change["description"] : Json("");
    // A key that is not a string takes the same 404 as an unknown one; key_text exists so that
    // such a value can still be printed in the message.
    const auto found = key.is_string() ? paths.find(key.get<std::string>()) : paths.end();
    if (found == paths.end()) return HttpReply::error(404, "本机找不到仓库：" + key_text(key));
    // Two clones of one remote share a key, so the target would be a guess; the whole request is
    // refused instead.
    if (found->second.size() > 1) {
      return HttpReply::error(409, "本机有多个仓库对应这个远端地址，无法自动判断：" + key.get<std::string>());
    }
    if (!stage.is_string() || !description.is_string()) return HttpReply::error(400, "仓库资料格式不正确");
    const std::string stage_id = stage.get<std::string>();
    // An empty stage is accepted without a lookup. The length limit applies to the trimmed
    // description, but the text is queued untrimmed.
    if ((!stage_id.empty() && !stage_ids.contains(stage_id)) ||
        text::length(text::trim(description.get<std::string>())) > MAX_DESCRIPTION_LENGTH) {
      return HttpReply::error(400, "项目阶段或备注格式不正确");
    }
    queued.push_back(QueuedChange{found->second.front(), stage, description});
  }
  return queued;
}

// Local paths of the Git repositories by their key, in list order; repositories without a key left out.
std::map<std::string, std::vector<std::string>> build_repository_paths(const std::vector<LocalRepository>& repositories) {
  std::map<std::string, std::vector<std::string>> paths;
  for (const LocalRepository& repository : one_entry_per_repository(repositories)) {
    if (!repository.is_git) continue;
    const std::string key = repository.remote_url ? repository_key(*repository.remote_url) : std::string();
    // An empty key stands for no usable remote; without this skip, unrelated repositories would be
    // grouped together under it.
    if (key.empty()) continue;
    paths[key].push_back(repository.path);
  }
  return paths;
}

}  // namespace

// The handlers keep references to session, client and metadata, which must therefore outlive the
// route table. The repository lister is captured by copy.
void add_account_routes(RouteTable& routes, AccountSession& session, const AccountClient& client,
                        ProjectMetadataStore& metadata, ListLocalRepositories list_repositories) {
  routes.add("GET", "/api/account/status", "account_status", [&session](const HttpRequest&) {
    try {
      return HttpReply::json(session.status());
    } catch (const AccountSyncError& e) {
      return account_error(e, "读取账号状态失败：", e.http_status.value_or(503));
    }
  });

  routes.add("POST", "/api/account/login", "account_login", [&session](const HttpRequest& request) {
    try {
      // The port this request arrived on becomes part of the browser's return address, so it must
      // be a real TCP port before a sign-in starts. The throw lands in the catch below and answers
      // 400.
      if (request.local_port < 1 || request.local_port > 65535) {
        throw AccountSyncError("无法确定本机登录回跳地址");
      }
      Json reply = Json::object();
      reply["authorization_url"] = session.start_login(request.local_port);
      return HttpReply::json(reply);
    } catch (const AccountSyncError& e) {
      return account_error(e, "发起账号登录失败：", 400);
    } catch (const AccountAddressError& e) {
      // Wrapped because account_error takes an AccountSyncError; the reply then carries that
      // type's default code.
      return account_error(AccountSyncError(e.what()), "发起账号登录失败：", 400);
    }
  });

  routes.add("GET", "/api/auth/callback", "account_callback", [&session](const HttpRequest& request) {
    return HttpReply::html(session.handle_callback(request.query));
  });

  routes.add("POST", "/api/account/logout", "account_logout", [&session](const HttpRequest&) {
    try {
      return HttpReply::json(session.logout());
    } catch (const AccountSyncError& e) {
      return account_error(e, "账号退出失败：", 503);
    }
  });

  routes.add("POST", "/api/account/sync", "account_sync", [&session, &client, list_repositories](const HttpRequest&) {
    try {
      // The scan comes first, so a sync while signed out still reads the repositories.
      const std::vector<LocalRepository> repositories = list_repositories();
      return HttpReply::json(sync_repositories(session, client, repositories));
    } catch (const AccountSyncError& e) {
      return account_error(e, "同步仓库资料失败：", e.http_status.value_or(503));
    }
  });

  routes.add("POST", "/api/account/sync/apply", "apply_account_sync",
             [&metadata, list_repositories](const HttpRequest& request) {
    const RequestBody body(request);
    const Json* changes = body.find("changes");
    if (!changes || !changes->is_array() || changes->empty()) {
      return HttpReply::error(400, "没有可应用的仓库资料变化");
    }
    // Requests name repositories by key only; the path to write to comes from this fresh scan, so
    // a repository that has since gone gives 404.
    const auto paths = build_repository_paths(list_repositories());
    auto checked = validate_changes(*changes, paths, metadata.list_stages());
    // The refusal must be ruled out first, since std::get on the other alternative would throw.
    if (HttpReply* refusal = std::get_if<HttpReply>(&checked)) return *refusal;
    const auto& queued = std::get<std::vector<QueuedChange>>(checked);
    for (const QueuedChange& change : queued) {
      try {
        metadata.update(change.path, change.stage, change.description);
      } catch (const std::exception& e) {
        ACCOUNT_ROUTES_LOG.error("应用云端仓库资料失败", logging::current_exception_trace());
        // The first failing update ends the request. If the third of five fails, the first two
        // have already been applied and the last two are not tried.
        return HttpReply::error(500, std::string("应用仓库资料失败：") + e.what());
      }
    }
    Json reply = Json::object();
    reply["success"] = true;
    // Counts changes, not repositories: two entries with the same key are applied in request order
    // and count as two.
    reply["updated"] = queued.size();
    return HttpReply::json(reply);
  });
}
