// Changing a repository: staging and committing a checked selection, finishing or aborting a
// merge (or rebase, cherry-pick, revert) that stopped at a conflict.
#include "app/repo_ids.h"
#include "app/service.h"
#include "app/status.h"
#include "base/repo_paths.h"
#include "git/git_actions.h"
#include "git/repo_operation.h"
#include "http/request_body.h"

namespace {

// Only a literal true confirms: anything else the page might send keeps the check.
bool confirms_conflicts(const RequestBody& body) { return body.flag("confirm_conflicts"); }

// What staging and committing share: the repository, the body, then the current changes, read
// before anything in the body is looked at so that the selection is judged against Git's view
// at this moment. `act` receives the body and the current changes and returns the paths.
template <typename Act>
HttpReply change_selection(Service& service, const HttpRequest& request, Act act, const char* success_message) {
  const Workspace workspace = service.workspace();
  const std::optional<std::string> repo = resolve_repo(workspace, request.repo_id);
  if (!repo) return HttpReply::error(404, REPO_NOT_FOUND);
  const RequestBody body(request);
  std::set<std::string> current;
  ChangeDetails details;
  for (const ChangeEntry& entry : parse_status(*repo, workspace)) {
    current.insert(entry.path);
    if (entry.staged && !entry.unstaged && !entry.untracked) details.fully_staged.insert(entry.path);
    // The index side of a rename record is "R" exactly when the rename is staged.
    if (!entry.orig_path.empty()) details.renamed_from[entry.path] = RenameSource{entry.orig_path, entry.staged};
    if (entry.conflicted) details.conflicted.insert(entry.path);
    if (entry.submodule.size() == 4 && entry.submodule[1] == '.') details.submodule_content_only.insert(entry.path);
  }
  const std::vector<std::string> paths = act(*repo, body, workspace.run_git, current, details);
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
  Json reply = Json::object();
  reply["success"] = true;
  reply["message"] = act(*repo, workspace);
  return HttpReply::json(reply);
}

}  // namespace

void add_change_routes(RouteTable& routes, Service& service) {
  routes.add_repo("POST", "/stage", "stage", [&service](const HttpRequest& request) {
    return change_selection(
        service, request,
        [](const std::string& repo, const RequestBody& body, const RunGit& run_git,
           const std::set<std::string>& current, const ChangeDetails& details) {
          return stage_files(repo, body.member("files"), run_git, resolve_repo_file, current, details,
                             confirms_conflicts(body));
        },
        nullptr);
  });
  routes.add_repo("POST", "/commit", "commit", [&service](const HttpRequest& request) {
    return change_selection(
        service, request,
        [](const std::string& repo, const RequestBody& body, const RunGit& run_git,
           const std::set<std::string>& current, const ChangeDetails& details) {
          return commit_files(repo, body.member("message"), body.member("files"), run_git, resolve_repo_file,
                              current, details, confirms_conflicts(body));
        },
        "提交成功");
  });
  routes.add_repo("GET", "/merge/message", "merge_message", [&service](const HttpRequest& request) {
    const Workspace workspace = service.workspace();
    const std::optional<std::string> repo = resolve_repo(workspace, request.repo_id);
    if (!repo) return HttpReply::error(404, REPO_NOT_FOUND);
    return HttpReply::json(Json{{"message", prepared_merge_message(*repo, workspace.run_git)}});
  });
  routes.add_repo("POST", "/merge/continue", "continue_merge", [&service](const HttpRequest& request) {
    // The user's edit of the prepared message; without one (an older page), the prepared message.
    const std::optional<std::string> message =
        RequestBody(request).optional_text("message", UserError("合并说明必须是文本"));
    return operation_step(service, request, [&message](const std::string& repo, const Workspace& workspace) {
      long long unmerged = 0;
      for (const ChangeEntry& entry : parse_status(repo, workspace)) unmerged += entry.conflicted ? 1 : 0;
      return continue_merge(repo, workspace.run_git, unmerged, message);
    });
  });
  routes.add_repo("POST", "/operation/abort", "abort_operation", [&service](const HttpRequest& request) {
    return operation_step(service, request, [](const std::string& repo, const Workspace& workspace) {
      return abort_operation(repo, workspace.run_git);
    });
  });
}
