// Exchanging commits with the remote: push and pull, a pull on a branch that has commits of its
// own joining them by the merge or the rebase the user chose.
#include "repo/remote_sync.h"
#include "repo/repo_log.h"
#include "repo/repo_route.h"
#include "repo/repo_json.h"
#include "repo/repo_routes.h"
#include "base/detailed_error.h"
#include "git/pull_mode.h"
#include "git/repo_operation.h"
#include "http/request_body.h"

namespace {

HttpReply remote_reply(const RepoRequest& repo, const GitResult& result, NetworkAction action) {
  if (result.code != 0) {
    // The message names the cause; the output is what the user needs to act on it (which
    // files conflict).
    return HttpReply::json(to_json(network_failure(repo.workspace, repo.path, action, result, git_output(result)), "output"),
                           500);
  }
  Json reply = Json::object();
  reply["success"] = true;
  reply["output"] = git_output(result);
  return HttpReply::json(reply);
}

// The pull the page asks for: as the user's Git settings say, or by the merge or rebase chosen.
PullMode requested_pull_mode(const RepoRequest& repo) {
  const UserError refusal("拉取方式只能是合并（merge）或变基（rebase）");
  const std::optional<std::string> name = RequestBody(repo.http).optional_text("mode", refusal);
  if (!name) return PullMode::configured;
  const std::optional<PullMode> mode = pull_mode_named(*name);
  if (!mode) throw refusal;
  return *mode;
}

HttpReply pull(const RepoRequest& repo) {
  const PullMode mode = requested_pull_mode(repo);
  const bool busy_before = operation_in_progress(repo.path).has_value();
  const GitResult result = repo.workspace.run_git(repo.path, pull_args(mode));
  // A merge or rebase the user chose that stops at a conflict is left as Git leaves it, for the
  // page to show with its abort; the reply says so rather than blaming the network.
  if (result.code != 0 && mode != PullMode::configured && !busy_before) {
    if (const std::optional<std::string> stopped = operation_in_progress(repo.path)) {
      const std::string message = *stopped == "rebase"
                                      ? "拉取时出现冲突，仓库停在变基中：请解决冲突后继续变基，或中止变基"
                                      : "拉取时出现冲突，仓库停在合并中：请解决冲突后完成合并，或中止合并";
      REPO_LOG.error(message + "：" + repo.path);
      throw DetailedUserError(message, ErrorKind::conflict, git_output(result), "pull_conflict",
                                 UserError::CodeMember::Present);
    }
  }
  return remote_reply(repo, result, NetworkAction::pull);
}

}  // namespace

void add_remote_routes(RouteTable& routes, const RepoRouteContext& context) {
  add_repo_route(routes, context, "POST", "/push", "push", [](const RepoRequest& repo) {
    return remote_reply(repo, repo.workspace.run_git(repo.path, {"push"}), NetworkAction::push);
  });
  add_repo_route(routes, context, "POST", "/pull", "pull", pull);
}
