// Changing a repository: staging and committing a checked selection, finishing or aborting a
// merge (or rebase, cherry-pick, revert) that stopped at a conflict.
#include "repo/change_request.h"
#include "repo/repo_route.h"
#include "repo/repo_routes.h"
#include "repo/status.h"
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
HttpReply change_selection(const RepoRequest& repo, Act act, const char* success_message) {
  const RequestBody body(repo.http);
  std::set<std::string> current;
  ChangeDetails details;
  for (const ChangeEntry& entry : parse_status(repo.path, repo.workspace)) {
    current.insert(entry.path);
    if (entry.staged && !entry.unstaged && !entry.untracked) details.fully_staged.insert(entry.path);
    // The index side of a rename record is "R" exactly when the rename is staged.
    if (!entry.orig_path.empty()) details.renamed_from[entry.path] = RenameSource{entry.orig_path, entry.staged};
    if (entry.conflicted) details.conflicted.insert(entry.path);
    if (entry.submodule.size() == 4 && entry.submodule[1] == '.') details.submodule_content_only.insert(entry.path);
  }
  const std::vector<std::string> paths = act(repo.path, body, repo.workspace.run_git, current, details);
  Json reply = Json::object();
  reply["success"] = true;
  reply["file_count"] = paths.size();
  if (success_message) reply["message"] = success_message;
  return HttpReply::json(reply);
}

// Finishing or aborting what Git stopped in the middle of. Refusals carry no code.
template <typename Act>
HttpReply operation_step(const RepoRequest& repo, Act act) {
  Json reply = Json::object();
  reply["success"] = true;
  reply["message"] = act(repo.path, repo.workspace);
  return HttpReply::json(reply);
}

}  // namespace

void add_change_routes(RouteTable& routes, const RepoRouteContext& context) {
  add_repo_route(routes, context, "POST", "/stage", "stage", [](const RepoRequest& repo) {
    return change_selection(
        repo,
        [](const std::string& repo, const RequestBody& body, const RunGit& run_git,
           const std::set<std::string>& current, const ChangeDetails& details) {
          return stage_files(repo, selected_files(body.member("files")), run_git, resolve_repo_file, current,
                             details, confirms_conflicts(body));
        },
        nullptr);
  });
  add_repo_route(routes, context, "POST", "/commit", "commit", [](const RepoRequest& repo) {
    return change_selection(
        repo,
        [](const std::string& repo, const RequestBody& body, const RunGit& run_git,
           const std::set<std::string>& current, const ChangeDetails& details) {
          // The commit's own refusals (a merge in progress, the message) come before any of the
          // selection, so they are checked before the files are read.
          const CommitMessage message = checked_commit_message(repo, commit_message_text(body.member("message")));
          return commit_files(repo, message, selected_files(body.member("files")), run_git, resolve_repo_file,
                              current, details, confirms_conflicts(body));
        },
        "提交成功");
  });
  add_repo_route(routes, context, "GET", "/merge/message", "merge_message", [](const RepoRequest& repo) {
    return HttpReply::json(Json{{"message", prepared_merge_message(repo.path, repo.workspace.run_git)}});
  });
  add_repo_route(routes, context, "POST", "/merge/continue", "continue_merge", [](const RepoRequest& repo) {
    // The user's edit of the prepared message; without one (an older page), the prepared message.
    const std::optional<std::string> message =
        RequestBody(repo.http).optional_text("message", UserError("合并说明必须是文本"));
    return operation_step(repo, [&message](const std::string& repo_path, const Workspace& workspace) {
      long long unmerged = 0;
      for (const ChangeEntry& entry : parse_status(repo_path, workspace)) unmerged += entry.conflicted ? 1 : 0;
      return continue_merge(repo_path, workspace.run_git, unmerged, message);
    });
  });
  add_repo_route(routes, context, "POST", "/operation/abort", "abort_operation", [](const RepoRequest& repo) {
    return operation_step(repo, [](const std::string& repo_path, const Workspace& workspace) {
      return abort_operation(repo_path, workspace.run_git);
    });
  });
}
