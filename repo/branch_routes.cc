// The branches of one repository: the list, switching, creating one, and publishing the current
// branch to the repository's remote with its upstream set.
#include "repo/remote_sync.h"
#include "repo/repo_route.h"
#include "repo/repo_routes.h"
#include "base/detailed_error.h"
#include "git/branches.h"
#include "http/request_body.h"

namespace {

Json branches_json(const BranchList& list) {
  Json local = Json::array();
  for (const LocalBranch& branch : list.local) {
    local.push_back(Json{{"name", branch.name},
                         {"upstream", branch.upstream ? Json(*branch.upstream) : Json()},
                         {"current", branch.current}});
  }
  Json remote = Json::array();
  for (const RemoteBranch& branch : list.remote) {
    remote.push_back(Json{{"name", branch.name}, {"remote", branch.remote}, {"branch", branch.branch}});
  }
  Json out = Json::object();
  out["current"] = list.current ? Json(*list.current) : Json();
  out["local"] = std::move(local);
  out["remote"] = std::move(remote);
  return out;
}

HttpReply done(const std::string& message, const std::string& branch) {
  Json reply = Json::object();
  reply["success"] = true;
  reply["message"] = message;
  reply["branch"] = branch;
  return HttpReply::json(reply);
}

// {"branch": name} switches to a local branch, {"remote_branch": "origin/x"} to the local branch
// that tracks it, made when missing.
HttpReply switch_branch(const RepoRequest& repo) {
  const RequestBody body(repo.http);
  const UserError refusal("请选择要切换的分支");
  const RunGit& run_git = repo.workspace.run_git;
  if (const std::optional<std::string> remote_branch = body.optional_text("remote_branch", refusal)) {
    const std::string message = switch_to_remote_branch(repo.path, run_git, *remote_branch);
    return done(message, list_branches(repo.path, run_git).current.value_or(""));
  }
  const std::string name = body.text("branch", refusal);
  return done(switch_to_local_branch(repo.path, run_git, name), name);
}

HttpReply create(const RepoRequest& repo) {
  const RequestBody body(repo.http);
  const std::string requested = body.text("name", UserError("分支名称不能为空"));
  const bool switch_to_it = body.flag("switch");
  const std::string name = create_branch(repo.path, repo.workspace.run_git, requested, switch_to_it);
  return done(switch_to_it ? "已创建并切换到分支 " + name : "已创建分支 " + name, name);
}

// A first push with its upstream set, through the runner as every push: the user's proxy, the
// time limit, no credential prompt; its failure worded as a push's.
HttpReply publish(const RepoRequest& repo) {
  const PublishTarget target = publish_target(repo.path, repo.workspace.run_git);
  const GitResult result = repo.workspace.run_git(repo.path, publish_args(target));
  if (result.code != 0) {
    const GitFailure failure = network_failure(repo.workspace, repo.path, NetworkAction::push, result, git_output(result));
    throw DetailedUserError(failure.message, ErrorKind::internal, failure.git_text);
  }
  Json reply = Json::object();
  reply["success"] = true;
  reply["message"] = "已发布分支 " + target.branch + " 到 " + target.remote;
  reply["branch"] = target.branch;
  reply["upstream"] = target.remote + "/" + target.branch;
  reply["output"] = git_output(result);
  return HttpReply::json(reply);
}

}  // namespace

void add_branch_routes(RouteTable& routes, const RepoRouteContext& context) {
  add_repo_route(routes, context, "GET", "/branches", "branches", [](const RepoRequest& repo) {
    return HttpReply::json(branches_json(list_branches(repo.path, repo.workspace.run_git)));
  });
  add_repo_route(routes, context, "POST", "/branches/switch", "switch_branch", switch_branch);
  add_repo_route(routes, context, "POST", "/branches/create", "create_branch", create);
  add_repo_route(routes, context, "POST", "/branches/publish", "publish_branch", publish);
}
