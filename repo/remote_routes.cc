// Exchanging commits with the remote: push and pull.
#include "repo/remote_sync.h"
#include "repo/repo_ids.h"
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

// `action` is the user's word for it ("推送" / "拉取"), used in the failure message.
HttpReply sync_with_remote(const RepoRouteContext& context, const HttpRequest& request, const char* command, const char* action) {
  const Workspace workspace = *context.workspace();
  const std::optional<std::string> repo = resolve_repo(workspace, request.repo_id);
  if (!repo) return HttpReply::error(404, REPO_NOT_FOUND);
  const GitResult result = workspace.run_git(*repo, {command});
  if (result.code != 0) {
    // The message names the cause; the output is what the user needs to act on it (which
    // files conflict).
    return HttpReply::json(to_json(network_failure(workspace, *repo, action, result, git_output(result)), "output"),
                           500);
  }
  Json reply = Json::object();
  reply["success"] = true;
  reply["output"] = git_output(result);
  return HttpReply::json(reply);
}

}  // namespace

void add_remote_routes(RouteTable& routes, const RepoRouteContext& context) {
  routes.add_repo("POST", "/push", "push",
                  [context](const HttpRequest& request) { return sync_with_remote(context, request, "push", "推送"); });
  routes.add_repo("POST", "/pull", "pull",
                  [context](const HttpRequest& request) { return sync_with_remote(context, request, "pull", "拉取"); });
}
