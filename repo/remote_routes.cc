// Exchanging commits with the remote: push and pull.
#include "repo/remote_sync.h"
#include "repo/repo_route.h"
#include "repo/repo_json.h"
#include "repo/repo_routes.h"

namespace {

// What Git said, as the page shows it: standard output, then standard error on lines of their
// own. Git writes progress and ref updates to standard error, and what a merge did (a CONFLICT
// line among them) to standard output.
std::string git_output(const GitResult& result) {
  if (result.out.empty() || result.err.empty()) return result.out + result.err;
  return result.out + "\n" + result.err;
}

HttpReply sync_with_remote(const RepoRequest& repo, const char* command, NetworkAction action) {
  const GitResult result = repo.workspace.run_git(repo.path, {command});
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

}  // namespace

void add_remote_routes(RouteTable& routes, const RepoRouteContext& context) {
  add_repo_route(routes, context, "POST", "/push", "push",
                 [](const RepoRequest& repo) { return sync_with_remote(repo, "push", NetworkAction::push); });
  add_repo_route(routes, context, "POST", "/pull", "pull",
                 [](const RepoRequest& repo) { return sync_with_remote(repo, "pull", NetworkAction::pull); });
}
