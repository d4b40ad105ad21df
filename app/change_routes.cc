// Changing a repository: staging and committing a checked selection, finishing or aborting a
// merge (or rebase, cherry-pick, revert) that stopped at a conflict, push and pull.
#include "app/discovery.h"
#include "app/repo_paths.h"
#include "app/service.h"
#include "app/status.h"
#include "base/log.h"
#include "git/git_actions.h"
#include "git/repo_operation.h"

namespace {


Json member(const Json& body, const char* name) { return body.contains(name) ? body[name] : Json(); }

// Only a literal true confirms: anything else the page might send keeps the check.
bool confirms_conflicts(const Json& body) { return member(body, "confirm_conflicts") == Json(true); }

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
  std::set<std::string> current;
  ChangeDetails details;
  for (const ChangeEntry& entry : parse_status(*repo, workspace)) {
    current.insert(entry.path);
    if (entry.staged && !entry.unstaged && !entry.untracked) details.fully_staged.insert(entry.path);
    // The index side of a rename record is "R" exactly when the rename is staged.
    if (!entry.orig_path.empty()) details.renamed_from[entry.path] = RenameSource{entry.orig_path, entry.staged};
    if (entry.conflicted) details.conflicted.insert(entry.path);
  }
  std::vector<std::string> paths;
  try {
    paths = act(*repo, body, workspace.run_git, current, details);
  } catch (const GitActionError& e) {
    return git_action_refusal(e);
  }
  Json reply = Json::object();
  reply["success"] = true;
  reply["file_count"] = paths.size();
  if (success_message) reply["message"] = success_message;
  return HttpReply::json(reply);
}

// Finishing or aborting what Git stopped in the middle of. Refusals carry no code.
template <typename Act>
HttpReply operation_step(Service& service, const HttpRequest& request, Act act) {
  const Workspace workspace = service.workspace();
  const std::optional<std::string> repo = resolve_repo(workspace, request.repo_id);
  if (!repo) return HttpReply::error(404, REPO_NOT_FOUND);
  std::string message;
  try {
    message = act(*repo, workspace);
  } catch (const GitActionError& e) {
    return HttpReply::error(e.status, e.what());
  }
  Json reply = Json::object();
  reply["success"] = true;
  reply["message"] = message;
  return HttpReply::json(reply);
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
    return HttpReply::error(500, message);
  }
  Json reply = Json::object();
  reply["success"] = true;
  // Git writes its progress and ref updates to standard error; the page shows both.
  reply["output"] = result.out + result.err;
  return HttpReply::json(reply);
}

}  // namespace

void add_change_routes(RouteTable& routes, Service& service) {
  routes.add_repo("POST", "/stage", "stage", [&service](const HttpRequest& request) {
    return change_selection(
        service, request,
        [](const std::string& repo, const Json& body, const RunGit& run_git, const std::set<std::string>& current,
           const ChangeDetails& details) {
          return stage_files(repo, member(body, "files"), run_git, resolve_repo_file, current, details,
                             confirms_conflicts(body));
        },
        nullptr);
  });
  routes.add_repo("POST", "/commit", "commit", [&service](const HttpRequest& request) {
    return change_selection(
        service, request,
        [](const std::string& repo, const Json& body, const RunGit& run_git, const std::set<std::string>& current,
           const ChangeDetails& details) {
          return commit_files(repo, member(body, "message"), member(body, "files"), run_git, resolve_repo_file,
                              current, details, confirms_conflicts(body));
        },
        "提交成功");
  });
  routes.add_repo("POST", "/merge/continue", "continue_merge", [&service](const HttpRequest& request) {
    return operation_step(service, request, [](const std::string& repo, const Workspace& workspace) {
      long long unmerged = 0;
      for (const ChangeEntry& entry : parse_status(repo, workspace)) unmerged += entry.conflicted ? 1 : 0;
      return continue_merge(repo, workspace.run_git, unmerged);
    });
  });
  routes.add_repo("POST", "/operation/abort", "abort_operation", [&service](const HttpRequest& request) {
    return operation_step(service, request, [](const std::string& repo, const Workspace& workspace) {
      return abort_operation(repo, workspace.run_git);
    });
  });
}

void add_remote_routes(RouteTable& routes, Service& service) {
  routes.add_repo("POST", "/push", "push",
                  [&service](const HttpRequest& request) { return sync_with_remote(service, request, "push", "推送"); });
  routes.add_repo("POST", "/pull", "pull",
                  [&service](const HttpRequest& request) { return sync_with_remote(service, request, "pull", "拉取"); });
}
