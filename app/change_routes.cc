// Changing a repository: staging and committing a checked selection, push and pull.
#include "app/discovery.h"
#include "app/repo_paths.h"
#include "app/service.h"
#include "app/status.h"
#include "base/log.h"
#include "git/git_actions.h"

namespace {


Json member(const Json& body, const char* name) { return body.contains(name) ? body[name] : Json(); }

HttpReply git_action_refusal(const GitActionError& e) {
  return HttpReply::error_with_code(e.status, e.what(), e.code ? Json(*e.code) : Json());
}

// What staging and committing share: the repository, the body, then the current changes, read
// before anything in the body is looked at so that the selection is judged against Git's view
// at this moment. `act` receives the body and the current changes and returns the paths.
template <typename Act>
HttpReply change_selection(Service& service, const HttpRequest& request, Act act, const char* success_message) {
  const Workspace workspace = service.workspace();
  const std::optional<std::string> repo = resolve_repo(workspace, request.repo_id);
  if (!repo) return HttpReply::error(404, REPO_NOT_FOUND);
  const Json body = read_json_body(request);
  std::set<std::string> current, fully_staged;
  for (const ChangeEntry& entry : parse_status(*repo, workspace)) {
    current.insert(entry.path);
    if (entry.staged && !entry.unstaged && !entry.untracked) fully_staged.insert(entry.path);
  }
  std::vector<std::string> paths;
  try {
    paths = act(*repo, body, workspace.run_git, current, fully_staged);
  } catch (const GitActionError& e) {
    return git_action_refusal(e);
  }
  Json reply = Json::object();
  reply["success"] = true;
  reply["file_count"] = paths.size();
  if (success_message) reply["message"] = success_message;
  return HttpReply::json(reply);
}

// What Git said, as the page shows it: standard output, then standard error on lines of their
// own. Git writes progress and ref updates to standard error, and what a merge did (a CONFLICT
// line among them) to standard output.
std::string git_output(const GitResult& result) {
  if (result.out.empty() || result.err.empty()) return result.out + result.err;
  return result.out + "\n" + result.err;
}

// `action` is the user's word for it ("推送" / "拉取"), used in the failure message.
HttpReply sync_with_remote(Service& service, const HttpRequest& request, const char* command, const char* action) {
  const Workspace workspace = service.workspace();
  const std::optional<std::string> repo = resolve_repo(workspace, request.repo_id);
  if (!repo) return HttpReply::error(404, REPO_NOT_FOUND);
  const GitResult result = workspace.run_git(*repo, {command});
  if (result.code != 0) {
    const std::string message = friendly_git_network_error(action, result.err);
    logging::error("app", message + "：" + *repo);
    // The message names the cause; the output is what the user needs to act on it (which
    // files conflict).
    Json refusal = Json::object();
    refusal["error"] = message;
    refusal["output"] = git_output(result);
    return HttpReply::json(refusal, 500);
  }
  Json reply = Json::object();
  reply["success"] = true;
  reply["output"] = git_output(result);
  return HttpReply::json(reply);
}

}  // namespace

void add_change_routes(RouteTable& routes, Service& service) {
  routes.add_repo("POST", "/stage", "stage", [&service](const HttpRequest& request) {
    return change_selection(
        service, request,
        [](const std::string& repo, const Json& body, const RunGit& run_git, const std::set<std::string>& current,
           const std::set<std::string>& fully_staged) {
          return stage_files(repo, member(body, "files"), run_git, resolve_repo_file, current, fully_staged);
        },
        nullptr);
  });
  routes.add_repo("POST", "/commit", "commit", [&service](const HttpRequest& request) {
    return change_selection(
        service, request,
        [](const std::string& repo, const Json& body, const RunGit& run_git, const std::set<std::string>& current,
           const std::set<std::string>& fully_staged) {
          return commit_files(repo, member(body, "message"), member(body, "files"), run_git, resolve_repo_file,
                              current, fully_staged);
        },
        "提交成功");
  });
}

void add_remote_routes(RouteTable& routes, Service& service) {
  routes.add_repo("POST", "/push", "push",
                  [&service](const HttpRequest& request) { return sync_with_remote(service, request, "push", "推送"); });
  routes.add_repo("POST", "/pull", "pull",
                  [&service](const HttpRequest& request) { return sync_with_remote(service, request, "pull", "拉取"); });
}
