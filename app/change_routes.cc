// Changing a repository: staging and committing a checked selection.
#include "app/repo_ids.h"
#include "app/service.h"
#include "app/status.h"
#include "base/repo_paths.h"
#include "git/git_actions.h"

namespace {

// A member of the request body, or null; a reference, since request values are never copied.
const Json& member(const Json& body, const char* name) {
  static const Json ABSENT;
  const auto it = body.find(name);
  return it == body.end() ? ABSENT : *it;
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
  const std::vector<std::string> paths = act(*repo, body, workspace.run_git, current, fully_staged);
  Json reply = Json::object();
  reply["success"] = true;
  reply["file_count"] = paths.size();
  if (success_message) reply["message"] = success_message;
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
