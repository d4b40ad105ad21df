// Settling conflicts one file at a time, and going on with the operation that stopped at them.
#include "repo/repo_route.h"
#include "repo/repo_routes.h"
#include "repo/status.h"
#include "base/repo_paths.h"
#include "git/conflict_resolution.h"
#include "git/operation_continue.h"
#include "git/repo_operation.h"
#include "http/request_body.h"

namespace {

// The unmerged paths as Git reports them now, so that a choice made on an old list is refused.
std::set<std::string> conflicted_paths(const RepoRequest& repo) {
  std::set<std::string> conflicted;
  for (const ChangeEntry& entry : parse_status(repo.path, repo.workspace)) {
    if (entry.conflicted) conflicted.insert(entry.path);
  }
  return conflicted;
}

// The file the body names, inside the repository.
std::string conflicted_file(const RepoRequest& repo, const RequestBody& body) {
  const UserError refused("文件路径无效");
  const std::optional<RepoFile> file = resolve_repo_file(repo.path, body.text("path", refused));
  if (!file || file->relative.empty()) throw refused;
  return file->relative;
}

HttpReply done(const std::string& message) {
  Json reply = Json::object();
  reply["success"] = true;
  reply["message"] = message;
  return HttpReply::json(reply);
}

RepoHandler take_side(ConflictSide side) {
  return [side](const RepoRequest& repo) {
    const RequestBody body(repo.http);
    const std::string relative = conflicted_file(repo, body);
    return done(take_conflict_side(repo.path, relative, side, repo.workspace.run_git, conflicted_paths(repo)));
  };
}

}  // namespace

void add_conflict_routes(RouteTable& routes, const RepoRouteContext& context) {
  add_repo_route(routes, context, "POST", "/conflict/local", "take_local_version", take_side(ConflictSide::local));
  add_repo_route(routes, context, "POST", "/conflict/incoming", "take_incoming_version",
                 take_side(ConflictSide::incoming));
  add_repo_route(routes, context, "POST", "/conflict/resolved", "mark_conflict_resolved", [](const RepoRequest& repo) {
    const RequestBody body(repo.http);
    const std::string relative = conflicted_file(repo, body);
    // The same confirmation as staging: only a literal true lets markers through.
    return done(mark_conflict_resolved(repo.path, relative, repo.workspace.run_git, conflicted_paths(repo),
                                       body.flag("confirm_conflicts")));
  });
  add_repo_route(routes, context, "GET", "/operation/message", "operation_message", [](const RepoRequest& repo) {
    const std::optional<std::string> message = prepared_operation_message(repo.path, repo.workspace.run_git);
    Json reply = Json::object();
    const std::optional<std::string> operation = operation_in_progress(repo.path);
    reply["operation"] = operation ? Json(*operation) : Json();
    reply["message"] = message ? Json(*message) : Json();
    return HttpReply::json(reply);
  });
  add_repo_route(routes, context, "POST", "/operation/continue", "continue_operation", [](const RepoRequest& repo) {
    // The user's edit of the prepared message; without one, Git's own.
    const std::optional<std::string> message =
        RequestBody(repo.http).optional_text("message", UserError("提交说明必须是文本"));
    const ContinueOutcome outcome = continue_operation(repo.path, repo.workspace.run_git,
                                                       static_cast<long long>(conflicted_paths(repo).size()), message);
    Json reply = Json::object();
    reply["success"] = true;
    reply["message"] = outcome.message;
    reply["finished"] = outcome.finished;
    return HttpReply::json(reply);
  });
}
