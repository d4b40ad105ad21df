// Taking changes back: unstaging a file, discarding a file's unstaged changes, and the last commit
// read and amended while no remote has it.
#include <chrono>

#include "repo/repo_route.h"
#include "repo/repo_routes.h"
#include "repo/status.h"
#include "base/repo_paths.h"
#include "git/undo.h"
#include "http/request_body.h"

namespace {

// The file the request names, checked against the changes Git reports now.
ChangeEntry requested_change(const RepoRequest& repo, const RequestBody& body, ChangeSide side) {
  // The repository's status is read again on each call, so a path from a page shown earlier is
  // judged by what has changed since. The side tells which half of the change is about to be taken
  // back: staged for /unstage, unstaged for /discard.
  const std::string path = body.text("path", UndoError("文件路径无效"));
  return checked_change(repo.path, path, parse_status(repo.path, repo.workspace), side, resolve_repo_file);
}

// Serves replies that need no more than success and a text; /discard and /amend build their own
// because they add a member.
HttpReply done(const std::string& message) {
  Json reply = Json::object();
  reply["success"] = true;
  reply["message"] = message;
  return HttpReply::json(reply);
}

}  // namespace

void add_undo_routes(RouteTable& routes, const RepoRouteContext& context) {
  add_repo_route(routes, context, "POST", "/unstage", "unstage", [](const RepoRequest& repo) {
    const ChangeEntry change = requested_change(repo, RequestBody(repo.http), ChangeSide::staged);
    unstage_change(repo.path, change, repo.workspace.run_git);
    return done("已取消暂存：" + change.path);
  });
  // The trash folder is copied into the handler, because context is a reference that need not
  // outlive this call while the handler runs on later requests.
  add_repo_route(routes, context, "POST", "/discard", "discard",
                 [trash_folder = context.trash_folder](const RepoRequest& repo) {
    const RequestBody body(repo.http);
    const ChangeEntry change = requested_change(repo, body, ChangeSide::unstaged);
    // The two kinds part here: Git holds an earlier content for a tracked file, whereas an
    // untracked file exists nowhere else, so only the second kind involves the trash.
    if (!change.untracked) {
      discard_tracked_change(repo.path, change, repo.workspace.run_git);
      Json reply = Json::object();
      reply["success"] = true;
      reply["message"] = "已放弃改动：" + change.path;
      reply["trashed"] = false;
      return HttpReply::json(reply);
    }
    // Only the user's answer to the question that says so lets a file go without the trash.
    const Discarded how = discard_untracked_file(repo.path, change, trash_folder, body.flag("delete_permanently"),
                                                 std::chrono::system_clock::now());
    Json reply = Json::object();
    reply["success"] = true;
    // Text and flag both follow from what was really done, not from what was asked: an untracked
    // a.txt moved to the trash gives "已移到回收站：a.txt" with trashed true, a deleted one gives the
    // other text with false.
    reply["message"] = how == Discarded::trashed ? "已移到回收站：" + change.path : "已永久删除：" + change.path;
    reply["trashed"] = how == Discarded::trashed;
    return HttpReply::json(reply);
  });
  add_repo_route(routes, context, "GET", "/last-commit", "last_commit", [](const RepoRequest& repo) {
    const std::optional<LastCommit> last = read_last_commit(repo.path, repo.workspace.run_git);
    Json reply = Json::object();
    // With no last commit to report, all three members are still sent: commit as null, message as
    // empty text and pushed_to as an empty array.
    reply["commit"] = last ? Json(last->commit) : Json();
    reply["message"] = last ? last->message : "";
    reply["pushed_to"] = last ? Json(last->pushed_to) : Json::array();
    return HttpReply::json(reply);
  });
  add_repo_route(routes, context, "POST", "/amend", "amend", [](const RepoRequest& repo) {
    const RequestBody body(repo.http);
    // A missing message becomes empty text and is passed on, so what an empty message means is
    // decided in amend_last_commit, not here.
    const std::string message = body.text_or("message", "", UndoError("提交信息必须是文本"));
    const std::string commit =
        amend_last_commit(repo.path, message, body.flag("include_staged"), repo.workspace.run_git);
    Json reply = Json::object();
    reply["success"] = true;
    reply["message"] = "已修改上一次提交";
    // Amending replaces the commit with a new one, so the reply carries the value the amend
    // returned; an id read earlier from /last-commit no longer names the branch's tip.
    reply["commit"] = commit;
    return HttpReply::json(reply);
  });
}
